// Reading a settings record ("cfg" of the cutting routes, "config" of the export, or the command
// line's arguments put in that form) into the typed settings of audio/cut_settings.h, with the
// defaults table's fallbacks (config.h) for absent keys. Pure; any thread.
#pragma once

#include "audio/cut_settings.h"
#include "util/json_text.h"

namespace marloft::config {

// The largest padding a settings record may ask for, in seconds.
inline constexpr double kMaxPadding = 2.0;
// The levels a numeric "silence_thresh" may take, in dB. At -200 dB only digital silence counts
// as silence in every sample format (the smallest step of 32-bit audio is -186 dB), and at 40 dB
// every sample does, even float audio a hundred times past full scale: a value beyond either
// means nothing more, and one far beyond (1e308) makes a filter that ffmpeg cannot read.
inline constexpr double kMinSilenceDb = -200.0;
inline constexpr double kMaxSilenceDb = 40.0;
// The shortest pause a settings record may ask for, from 1 ms (shorter than any pause of speech,
// and ffmpeg cannot read a shorter one as the filter's text gives it) to an hour (a longer one
// would cut nothing, and past a million seconds the filter cannot be made).
inline constexpr double kMinMinPause = 0.001;
inline constexpr double kMaxMinPause = 3600.0;

// "mode" ("silence", "fixed", "whisper"; anything else is the split at pauses, as it always
// was), the numbers of that mode ("min_pause" from kMinMinPause to kMaxMinPause), "keep_short"
// (not blank), "silence_thresh" ("auto" for the automatic detector, a number of dB from
// kMinSilenceDb to kMaxSilenceDb, or null for the detection's fallback level),
// "whisper_language" and "padding" (0 to kMaxPadding; null is 0). Throws std::invalid_argument
// when `cfg` is not an object or a value is of the wrong type or out of range, with the
// Portuguese message the routes answer ("valor inválido para \"min_pause\": \"x\"").
audio::CutSettings read_cut_settings(const util::Json& cfg);

// "format", "bitrate", "prefix" (text) and "fade" (a number of milliseconds, clamped to what a
// conversion can hold; null is refused). Throws std::invalid_argument as above.
audio::ExportSettings read_export_settings(const util::Json& config);

}  // namespace marloft::config
