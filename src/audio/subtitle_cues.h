// The cues of a subtitle file made from a transcription: the sentences grouped into short cues,
// then put under the reading limits and the timing rules (readable_cues.h, cue_timing.h), a cue
// past the maximum divided at the file's silences when it has them. What the subtitle route and
// marloft-cli's legendar share, so that the same settings give them the same cues. Any thread;
// several calls may run at once.
#pragma once

#include <filesystem>
#include <optional>

#include "audio/clip.h"
#include "audio/readable_cues.h"
#include "audio/speech.h"

namespace marloft::audio {

// Where the cues longer than `longest` seconds may be divided: the silences of `file` (of
// kCueDivisionPause or more, at the detection's level), found only when such a cue exists, since
// that is a pass of ffmpeg over the whole file. None when ffmpeg cannot read them: the file was
// heard by the transcription already, and the cues are then divided by their characters alone.
Silences division_silences(const Clips& cues, double longest, const std::filesystem::path& file);

// `sentences` grouped into cues of `target`, `min_dur` and `max_dur` seconds (agrupar_trechos,
// short ones kept), then legendas_legiveis with `limits`, its maximum the grouping's (its
// fallbacks applied; grouping_lengths), at the division_silences of `file`. Throws only
// util::Cancelled, when the calling thread's job is cancelled during the silence pass.
Clips subtitle_cues(const Clips& sentences, std::optional<double> target,
                    std::optional<double> min_dur, std::optional<double> max_dur,
                    ReadingLimits limits, const std::filesystem::path& file);

}  // namespace marloft::audio
