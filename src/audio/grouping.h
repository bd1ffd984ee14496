// Grouping of transcript sentences into longer clips within a target, a minimum and a maximum
// length. Pure function; any thread.
#pragma once

#include <optional>

#include "audio/clip.h"

namespace marloft::audio {

// The lengths agrupar_trechos works to, its fallbacks applied (see there).
struct GroupingLengths {
    double target, min_dur, max_dur;
};
GroupingLengths grouping_lengths(std::optional<double> target, std::optional<double> min_dur,
                                 std::optional<double> max_dur);

// Joins consecutive sentences into clips, in one pass. An absent (nullopt) or zero `target`,
// `min_dur` or `max_dur` takes 20.0, 1.0 or 600.0 seconds; negative values pass unchanged; a
// maximum below the minimum is raised to it. `keep_short` does not change the result; it is
// still taken so that the settings' "keep_short", which the page sends, passes through unchanged.
// Returns new clips in time order; never fails.
Clips agrupar_trechos(const Clips& clips, std::optional<double> target,
                      std::optional<double> min_dur, std::optional<double> max_dur,
                      bool keep_short = false);

}  // namespace marloft::audio
