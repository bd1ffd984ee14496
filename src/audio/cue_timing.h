// When subtitle cues show: none longer than the maximum the user set, and a short gap between
// one cue and the next, so that a video editor or player shows a change of cue instead of one
// text running into the next. Pure; any thread.
#pragma once

#include <utility>
#include <vector>

#include "audio/clip.h"

namespace marloft::audio {

// The shortest silence inside a cue that divide_long_cues takes as a place to divide it.
inline constexpr double kCueDivisionPause = 0.25;

// Every cue longer than `max_duration` seconds divided between its words into cues no longer
// than that. The transcription gives a segment's text and bounds but not when each word is
// said, so the words are placed in time in proportion to their characters over the segment's
// speech: `silences` ((start, end) in seconds, in order, as a silence scan of the audio gives
// them) that lie inside it, of kCueDivisionPause or more, hold no words, each at the boundary
// between words nearest to where the characters put it. A cue is divided at such a silence in
// the latter half of its room when there is one (the longest), else into even parts at the
// boundaries nearest to them; each part starts where its first word does and ends where its
// last word does (the first and last parts at the cue's own bounds). A single word that lasts
// longer than the maximum is cut at it. Other cues, and all of them when `max_duration` is not
// above 0, stay as they are.
Clips divide_long_cues(const Clips& cues, double max_duration,
                       const std::vector<std::pair<double, double>>& silences = {});

// Each cue that ends less than `min_gap` seconds before the next one starts (or after it)
// ends `min_gap` before it; one that starts less than `min_gap` before the next ends halfway
// to it instead, so that no cue loses its whole length. Starts never move.
Clips keep_gap(const Clips& cues, double min_gap);

}  // namespace marloft::audio
