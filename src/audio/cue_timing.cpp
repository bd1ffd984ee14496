// Cue lengths and gaps. See cue_timing.h.
#include "audio/cue_timing.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "util/utf8.h"

namespace marloft::audio {

namespace {

// Times closer than this are the same time: sums of seconds do not land exactly.
constexpr double kSlack = 1e-9;

struct Word {
    std::string text;
    double start = 0, end = 0;
    bool silence_after = false;  // a silence lies between it and the next word
};

// A point of the map from characters of the text to times in the cue.
struct Anchor {
    double at;  // character position
    double time;
};

double time_at(const std::vector<Anchor>& anchors, double at) {
    auto next = std::lower_bound(anchors.begin(), anchors.end(), at,
                                 [](const Anchor& a, double x) { return a.at < x; });
    if (next == anchors.begin()) return anchors.front().time;
    if (next == anchors.end()) return anchors.back().time;
    const Anchor& before = *(next - 1);
    if (next->at <= before.at) return next->time;
    return before.time + (next->time - before.time) * (at - before.at) / (next->at - before.at);
}

// The cue's words placed in time: characters spread evenly over its speech, each silence inside
// it put at the word boundary nearest to where the characters before it would end.
std::vector<Word> placed_words(const Clip& cue,
                               const std::vector<std::pair<double, double>>& silences) {
    std::vector<Word> words;
    for (auto& text : util::split_words(util::to_valid_utf8(cue.text))) words.push_back({text});
    if (words.empty()) return words;
    // Where each word's characters start and end, a space between words.
    std::vector<double> from(words.size()), to(words.size());
    double at = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        from[i] = at;
        at += static_cast<double>(util::code_point_count(words[i].text));
        to[i] = at;
        at += 1;
    }
    const double characters = to.back();

    std::vector<std::pair<double, double>> inside;
    double silent = 0;
    for (const auto& [start, end] : silences) {
        if (start <= cue.start || end >= cue.end || end - start < kCueDivisionPause) continue;
        if (!inside.empty() && start < inside.back().second) continue;  // overlapping reports
        inside.emplace_back(start, end);
        silent += end - start;
    }
    const double speech = cue.duration() - silent;

    std::vector<Anchor> anchors = {{0, cue.start}};
    if (speech > 0) {
        double silent_before = 0;
        std::size_t next_boundary = 0;  // boundaries after words[0, next_boundary) are taken
        for (const auto& [start, end] : inside) {
            const double spoken = start - cue.start - silent_before;
            silent_before += end - start;
            const double wanted = characters * spoken / speech;
            // The boundary after words[b] whose space lies nearest to `wanted`.
            std::size_t best = words.size();
            double best_distance = 0;
            for (std::size_t b = next_boundary; b + 1 < words.size(); ++b) {
                const double distance = std::fabs(to[b] + 0.5 - wanted);
                if (best == words.size() || distance < best_distance) {
                    best = b;
                    best_distance = distance;
                }
            }
            if (best == words.size()) break;  // no boundary left for this silence
            anchors.push_back({to[best], start});
            anchors.push_back({from[best + 1], end});
            words[best].silence_after = true;
            next_boundary = best + 1;
        }
    }
    anchors.push_back({characters, cue.end});
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i].start = time_at(anchors, from[i]);
        words[i].end = time_at(anchors, to[i]);
    }
    return words;
}

std::string joined_text(const std::vector<Word>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i].text;
    }
    return out;
}

// The last word of the part that starts at `start` with words[first] and lasts at most `limit`,
// as far on as that allows; words.size() when even words[first] alone lasts longer, or when
// the rest of the cue fits (then the part is the rest).
std::size_t farthest_end(const std::vector<Word>& words, std::size_t first, double start,
                         double limit) {
    std::size_t last = words.size();
    for (std::size_t b = first; b + 1 < words.size() && words[b].end - start <= limit + kSlack; ++b)
        last = b;
    return last;
}

// How many parts of at most `limit` the words from `first` on make, each as long as it can be.
std::size_t parts_needed(const std::vector<Word>& words, std::size_t first, double start,
                         double end, double limit) {
    std::size_t parts = 0;
    while (first < words.size()) {
        ++parts;
        if (end - start <= limit + kSlack) break;
        const std::size_t last = farthest_end(words, first, start, limit);
        if (last == words.size()) {  // a word past the limit is a part of its own
            if (first + 1 == words.size()) break;
            start = std::max(start + limit, words[first + 1].start);
            ++first;
        } else {
            start = words[last + 1].start;
            first = last + 1;
        }
    }
    return parts;
}

void divide(const Clip& cue, double longest, const std::vector<std::pair<double, double>>& silences,
            Clips& out) {
    const std::vector<Word> words = placed_words(cue, silences);
    if (words.empty()) {
        out.push_back({cue.start, cue.start + longest, cue.text});
        return;
    }
    double start = cue.start;
    std::size_t first = 0;
    while (first < words.size()) {
        const double room_end = start + longest;
        if (cue.end <= room_end + kSlack) {
            out.push_back({start, cue.end, joined_text(words, first, words.size())});
            return;
        }
        // A silence in the latter half of the room, the longest there.
        std::size_t chosen = words.size();
        double widest = 0;
        for (std::size_t b = first; b + 1 < words.size() && words[b].end <= room_end + kSlack;
             ++b) {
            // Only a silence: the time of a space between words is no pause.
            const double gap = words[b + 1].start - words[b].end;
            if (words[b].silence_after && words[b].end >= start + longest / 2 && gap > widest) {
                chosen = b;
                widest = gap;
            }
        }
        if (chosen == words.size()) {
            // Else even parts: the shortest length that still divides the rest into as few
            // parts as the maximum does, and this part as long as that allows.
            const std::size_t parts = parts_needed(words, first, start, cue.end, longest);
            double low = (cue.end - start) / static_cast<double>(parts), high = longest;
            for (int step = 0; step < 40 && high - low > 1e-4; ++step) {
                const double middle = (low + high) / 2;
                if (parts_needed(words, first, start, cue.end, middle) <= parts)
                    high = middle;
                else
                    low = middle;
            }
            chosen = farthest_end(words, first, start, high);
            // A first word longer than that length but within the room is a part of its own.
            if (chosen == words.size()) chosen = farthest_end(words, first, start, longest);
        }
        if (chosen == words.size()) {
            // The part's first word alone outlasts the room: it is shown for the room only.
            out.push_back({start, room_end, words[first].text});
            if (first + 1 == words.size()) return;
            start = std::max(room_end, words[first + 1].start);
            ++first;
            continue;
        }
        out.push_back({start, words[chosen].end, joined_text(words, first, chosen + 1)});
        start = words[chosen + 1].start;
        first = chosen + 1;
    }
}

}  // namespace

Clips divide_long_cues(const Clips& cues, double max_duration,
                       const std::vector<std::pair<double, double>>& silences) {
    if (!(max_duration > 0)) return cues;
    Clips out;
    out.reserve(cues.size());
    for (const Clip& cue : cues) {
        if (cue.duration() <= max_duration + kSlack)
            out.push_back(cue);
        else
            divide(cue, max_duration, silences, out);
    }
    return out;
}

Clips keep_gap(const Clips& cues, double min_gap) {
    Clips out = cues;
    if (!(min_gap > 0)) return out;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        Clip& cue = out[i];
        const double next = out[i + 1].start;
        if (cue.end <= next - min_gap) continue;
        if (next - min_gap > cue.start)
            cue.end = next - min_gap;
        else if (next > cue.start)
            cue.end = std::min(cue.end, cue.start + (next - cue.start) / 2);
    }
    return out;
}

}  // namespace marloft::audio
