#include "audio/readable_cues.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "audio/cue_timing.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace marloft::audio {

namespace {

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::size_t length_of(std::string_view text) {
    return util::code_point_count(util::to_valid_utf8(text));
}

// Characters of words[from, to) joined by single spaces, from prefix sums of the lengths.
std::size_t span_length(const std::vector<std::size_t>& prefix, std::size_t from, std::size_t to) {
    return to > from ? prefix[to] - prefix[from] + (to - from - 1) : 0;
}

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t to,
                 std::string_view separator) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out.append(separator);
        out += words[i];
    }
    return out;
}

// Splits the words into `parts` runs with the longest run as short as possible, no run longer
// than `bound` characters unless it is a single word; each entry is the index where a run
// starts. Runs are never empty while there are words enough. Among the splits whose longest run
// is that short, one with the fewest runs but the last ending on a word that `weak` marks.
std::vector<std::size_t> even_runs(const std::vector<std::size_t>& lengths,
                                   const std::vector<bool>& weak, std::size_t parts,
                                   std::size_t bound = std::numeric_limits<std::size_t>::max()) {
    const std::size_t n = lengths.size();
    parts = std::max<std::size_t>(1, std::min(parts, n));
    std::vector<std::size_t> prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + lengths[i];
    // best[k][i]: the smallest longest run when words[0, i) make k runs.
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::vector<std::size_t>> best(parts + 1, std::vector<std::size_t>(n + 1, none));
    std::vector<std::vector<std::size_t>> from(parts + 1, std::vector<std::size_t>(n + 1, 0));
    best[0][0] = 0;
    for (std::size_t k = 1; k <= parts; ++k) {
        for (std::size_t i = k; i <= n; ++i) {
            for (std::size_t j = i; j-- > k - 1;) {
                const std::size_t run = span_length(prefix, j, i);
                if (j + 1 < i && run > bound) break;
                if (best[k - 1][j] == none) continue;
                const std::size_t worst = std::max(best[k - 1][j], run);
                if (worst < best[k][i]) {
                    best[k][i] = worst;
                    from[k][i] = j;
                }
            }
        }
    }
    if (best[parts][n] == none) return {};  // no split within the bound
    const auto starts_from = [parts, n](const std::vector<std::vector<std::size_t>>& links) {
        std::vector<std::size_t> starts(parts);
        std::size_t i = n;
        for (std::size_t k = parts; k >= 1; --k) {
            starts[k - 1] = links[k][i];
            i = links[k][i];
        }
        return starts;
    };
    std::vector<std::size_t> starts = starts_from(from);
    const auto weak_ends = [&](const std::vector<std::size_t>& runs) {
        std::size_t count = 0;
        for (std::size_t k = 1; k < runs.size(); ++k) count += weak[runs[k] - 1] ? 1 : 0;
        return count;
    };
    if (weak_ends(starts) == 0) return starts;

    // The fewest weak ends among the splits whose runs all fit in that longest run: a second
    // pass, since the smallest longest run of a prefix says nothing about its ends.
    const std::size_t longest = best[parts][n];
    std::vector<std::vector<std::size_t>> fewest(parts + 1, std::vector<std::size_t>(n + 1, none));
    std::vector<std::vector<std::size_t>> link(parts + 1, std::vector<std::size_t>(n + 1, 0));
    fewest[0][0] = 0;
    for (std::size_t k = 1; k <= parts; ++k) {
        for (std::size_t i = k; i <= n; ++i) {
            const std::size_t cost = i < n && weak[i - 1] ? 1 : 0;
            for (std::size_t j = i; j-- > k - 1;) {
                if (j + 1 < i && span_length(prefix, j, i) > longest) break;
                if (fewest[k - 1][j] == none) continue;
                if (fewest[k - 1][j] + cost < fewest[k][i]) {
                    fewest[k][i] = fewest[k - 1][j] + cost;
                    link[k][i] = j;
                }
            }
        }
    }
    return fewest[parts][n] < weak_ends(starts) ? starts_from(link) : starts;
}

// The fewest runs of words[0, n) in which every run of more than one word fits `width`.
std::size_t runs_needed(const std::vector<std::size_t>& lengths, std::size_t width) {
    std::size_t runs = 0, used = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (runs > 0 && used + 1 + lengths[i] <= width) {
            used += 1 + lengths[i];
        } else {
            ++runs;
            used = lengths[i];
        }
    }
    return runs;
}

std::vector<std::size_t> lengths_of(const std::vector<std::string>& words) {
    std::vector<std::size_t> lengths;
    for (const auto& w : words) lengths.push_back(length_of(w));
    return lengths;
}

std::vector<bool> weak_ends_of(const std::vector<std::string>& words) {
    std::vector<bool> weak;
    for (const auto& w : words) weak.push_back(!may_end_line(w));
    return weak;
}

std::string lines_text(const std::vector<std::string>& words, int chars_per_line) {
    const auto lengths = lengths_of(words);
    const std::size_t lines = runs_needed(lengths, static_cast<std::size_t>(chars_per_line));
    const auto starts = even_runs(lengths, weak_ends_of(words), lines);
    std::string out;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        if (k > 0) out += '\n';
        out += join(words, starts[k], k + 1 < starts.size() ? starts[k + 1] : words.size(), " ");
    }
    return out;
}

}  // namespace

bool may_end_line(std::string_view word) {
    // Articles, prepositions and their contractions, conjunctions: short words that lead into
    // what follows them.
    static constexpr std::string_view kLeading[] = {
        "a",   "à",    "ao",  "aos", "as",  "às",   "com",  "da",    "das",  "de",
        "do",  "dos",  "e",   "em",  "mas", "na",   "nas",  "nem",   "no",   "nos",
        "num", "numa", "o",   "os",  "ou",  "para", "pela", "pelas", "pelo", "pelos",
        "por", "pra",  "que", "se",  "sem", "sob",  "um",   "uma",   "umas", "uns"};
    const std::string lower = util::ascii_lower(word);
    return std::find(std::begin(kLeading), std::end(kLeading), lower) == std::end(kLeading);
}

std::vector<std::string> balanced_lines(std::string_view text, int chars_per_line) {
    const auto words = words_of(text);
    if (words.empty()) return {};
    const auto lengths = lengths_of(words);
    const std::size_t width = static_cast<std::size_t>(std::max(1, chars_per_line));
    const auto starts = even_runs(lengths, weak_ends_of(words), runs_needed(lengths, width));
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < starts.size(); ++k)
        lines.push_back(
            join(words, starts[k], k + 1 < starts.size() ? starts[k + 1] : words.size(), " "));
    return lines;
}

Clips legendas_legiveis(const Clips& cues, const ReadingLimits& limits,
                        const std::vector<std::pair<double, double>>& silences) {
    const double longest = limits.max_duration && *limits.max_duration > 0
                               ? *limits.max_duration
                               : std::numeric_limits<double>::infinity();
    const double gap = limits.min_gap > 0 ? limits.min_gap : 0.0;
    Clips out = std::isfinite(longest) ? divide_long_cues(cues, longest, silences) : cues;
    // Reading speed next: the time a cue may take is what lets its text be divided sensibly.
    if (limits.chars_per_second && *limits.chars_per_second > 0) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double needed =
                static_cast<double>(length_of(out[i].text)) / *limits.chars_per_second;
            if (out[i].duration() >= needed) continue;
            const double limit =
                std::min(i + 1 < out.size() ? out[i + 1].start - gap
                                            : std::numeric_limits<double>::infinity(),
                         out[i].start + longest);
            out[i].end = std::max(out[i].end, std::min(out[i].start + needed, limit));
        }
    }
    if (!limits.chars_per_line || *limits.chars_per_line <= 0) return keep_gap(out, gap);
    const int width = *limits.chars_per_line;
    const std::size_t max_lines = limits.lines_per_cue && *limits.lines_per_cue > 0
                                      ? static_cast<std::size_t>(*limits.lines_per_cue)
                                      : std::numeric_limits<std::size_t>::max();

    Clips readable;
    for (const Clip& cue : out) {
        const auto words = words_of(cue.text);
        if (words.empty()) {
            readable.push_back(cue);
            continue;
        }
        const auto lengths = lengths_of(words);
        const auto weak = weak_ends_of(words);
        // The fewest parts whose lines all fit, from the count that the greedy line count
        // gives: more parts while any part needs too many lines.
        const std::size_t greedy_lines = runs_needed(lengths, static_cast<std::size_t>(width));
        const std::size_t lines_cap = std::min(max_lines, greedy_lines);
        // A part of lines_cap lines holds at most this much, the spaces between lines included.
        const std::size_t capacity = (static_cast<std::size_t>(width) + 1) * lines_cap;
        std::size_t parts = (greedy_lines + lines_cap - 1) / lines_cap;
        std::vector<std::size_t> starts;
        while (true) {
            starts = even_runs(lengths, weak, parts, capacity);
            bool fits = !starts.empty();
            for (std::size_t k = 0; k < starts.size() && fits; ++k) {
                const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : words.size();
                const std::vector<std::size_t> run(lengths.begin() + static_cast<long>(starts[k]),
                                                   lengths.begin() + static_cast<long>(to));
                fits = runs_needed(run, static_cast<std::size_t>(width)) <= max_lines;
            }
            if (fits || parts >= words.size()) break;
            ++parts;
        }
        if (starts.empty()) starts = even_runs(lengths, weak, words.size());
        std::size_t total = 0;
        std::vector<std::size_t> part_lengths;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : words.size();
            std::size_t length = to - starts[k] - 1;
            for (std::size_t w = starts[k]; w < to; ++w) length += lengths[w];
            part_lengths.push_back(length);
            total += part_lengths.back();
        }
        double at = cue.start;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : words.size();
            const std::vector<std::string> part(words.begin() + static_cast<long>(starts[k]),
                                                words.begin() + static_cast<long>(to));
            const bool last = k + 1 == starts.size();
            const double end = last ? cue.end
                                    : at + cue.duration() * static_cast<double>(part_lengths[k]) /
                                               static_cast<double>(std::max<std::size_t>(1, total));
            readable.push_back({at, end, lines_text(part, width)});
            at = end;
        }
    }
    return keep_gap(readable, gap);
}

}  // namespace marloft::audio
