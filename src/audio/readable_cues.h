// Subtitles people can read: a cue's text broken into balanced lines at word boundaries, never
// after a short function word when an equally balanced break exists, a cue with more text than
// its lines hold divided (its time shared in proportion to the characters), a cue read too fast
// lengthened into the pause after it, when there is one, and the timing rules of cue_timing.h
// (no cue past the maximum, a gap before the next). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/clip.h"

namespace marloft::audio {

// Each limit applies only when given; none given leaves the cues as they are.
struct ReadingLimits {
    std::optional<int> chars_per_line = std::nullopt;       // characters (code points) per line
    std::optional<int> lines_per_cue = std::nullopt;        // lines per cue (with chars_per_line)
    std::optional<double> chars_per_second = std::nullopt;  // reading speed
    std::optional<double> max_duration = std::nullopt;      // seconds a cue may last
    double min_gap = 0;  // seconds between a cue's end and the next start
};

// Whether a line may end with `word` (as written, punctuation included): not when it is a short
// function word of Portuguese ("e", "de", "a", "o", "que", "da", "em", "um", "para", "com"...),
// which belongs with the words after it.
bool may_end_line(std::string_view word);

// The lines of `text` (its words in order, separated by single spaces) when it is broken into
// as few lines of at most `chars_per_line` characters as its words allow, with the longest line
// as short as it can be, and among the breaks that give that longest line, one with the fewest
// lines ending where may_end_line says no. A word longer than a line stands on a line of its own.
std::vector<std::string> balanced_lines(std::string_view text, int chars_per_line);

// The cues under the limits, in order. First a cue longer than `max_duration` is divided
// (divide_long_cues, at the `silences` inside it when there are any). A cue read faster than
// `chars_per_second` ends later, into the silence before the next cue, as far as needed and as
// that silence, the gap and the maximum allow. A cue's text keeps its words; its lines are
// joined with "\n". A cue that needs more lines than `lines_per_cue` becomes as few cues as will
// hold its text, cut between words into parts of even length (a part, like a line, does not end
// on a function word where an equally even cut exists), each given a share of the cue's time
// in proportion to its characters. Last, every cue ends `min_gap` before the next (keep_gap).
Clips legendas_legiveis(const Clips& cues, const ReadingLimits& limits,
                        const std::vector<std::pair<double, double>>& silences = {});

}  // namespace marloft::audio
