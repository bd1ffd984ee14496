// Transcript grouping. See grouping.h.
#include "audio/grouping.h"

#include "util/utf8.h"

namespace marloft::audio {
namespace {

constexpr double kDefaultTarget = 20.0;
constexpr double kDefaultMin = 1.0;
constexpr double kDefaultMax = 600.0;

double or_default(std::optional<double> value, double fallback) {
    return (!value || *value == 0.0) ? fallback : *value;
}

// Two texts joined by one space, without white space at either end (so an empty text adds
// nothing); runs of spaces inside either text stay as they are.
std::string join_texts(const std::string& a, const std::string& b) {
    return util::trim(a + " " + b);
}

}  // namespace

GroupingLengths grouping_lengths(std::optional<double> target, std::optional<double> min_dur,
                                 std::optional<double> max_dur) {
    GroupingLengths lengths{or_default(target, kDefaultTarget), or_default(min_dur, kDefaultMin),
                            or_default(max_dur, kDefaultMax)};
    if (lengths.max_dur < lengths.min_dur) lengths.max_dur = lengths.min_dur;
    return lengths;
}

Clips agrupar_trechos(const Clips& clips, std::optional<double> target_in,
                      std::optional<double> min_in, std::optional<double> max_in,
                      [[maybe_unused]] bool keep_short) {
    Clips out;
    if (clips.empty()) return out;
    const GroupingLengths lengths = grouping_lengths(target_in, min_in, max_in);
    const double target = lengths.target, min_dur = lengths.min_dur, max_dur = lengths.max_dur;

    Clip open;  // the group being grown, when has_open
    bool has_open = false;
    // A sentence on its own: it comes out at once only when it alone passes the maximum.
    const auto start_group = [&](const Clip& s) {
        if (s.duration() > max_dur) {
            out.push_back(s);
        } else {
            open = s;
            has_open = true;
        }
    };

    for (const Clip& s : clips) {
        if (!has_open) {
            start_group(s);
            continue;
        }
        Clip candidate{open.start, s.end, join_texts(open.text, s.text)};
        if (candidate.duration() <= max_dur) {
            if (candidate.duration() >= target && candidate.duration() >= min_dur) {
                out.push_back(std::move(candidate));
                has_open = false;
            } else {
                open = std::move(candidate);
            }
        } else if (open.duration() >= min_dur) {
            out.push_back(std::move(open));
            has_open = false;
            start_group(s);
        } else {
            // Too short to stand alone: it goes out with the sentence that passed the maximum.
            out.push_back(std::move(candidate));
            has_open = false;
        }
    }

    if (has_open) {
        if (open.duration() >= min_dur || out.empty()) {
            out.push_back(std::move(open));
        } else {
            // A short tail joins the clip before it, even past the maximum.
            Clip& last = out.back();
            last = Clip{last.start, open.end, join_texts(last.text, open.text)};
        }
    }
    return out;
}

}  // namespace marloft::audio
