// Subtitles people can read: a cue's text broken into balanced lines at word boundaries, a cue
// with more text than its lines hold divided (its time shared in proportion to the characters),
// and a cue read too fast given the pause after it, when there is one. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/clip.h"

namespace marloft::audio {

// Each limit applies only when given; none given leaves the cues as they are.
struct ReadingLimits {
    std::optional<int> chars_per_line;       // characters (code points) per line
    std::optional<int> lines_per_cue;        // lines per cue (with chars_per_line)
    std::optional<double> chars_per_second;  // reading speed
};

// The lines of `text` (its words in order, separated by single spaces) when it is broken into
// as few lines of at most `chars_per_line` characters as its words allow, with the longest line
// as short as it can be. A word longer than a line stands on a line of its own.
std::vector<std::string> balanced_lines(std::string_view text, int chars_per_line);

// The cues under the limits, in order. A cue's text keeps its words; its lines are joined with
// "\n". A cue that needs more lines than `lines_per_cue` becomes as few cues as will hold its
// text, cut between words into parts of even length, each given a share of the cue's time in
// proportion to its characters. A cue read faster than `chars_per_second` ends later, into the
// silence before the next cue, as far as needed and as that silence allows.
Clips legendas_legiveis(const Clips& cues, const ReadingLimits& limits);

}  // namespace marloft::audio
