// Reading a settings record ("cfg" of the cutting routes, "config" of the export, or the command
// line's arguments put in that form) into the typed settings of audio/cut_settings.h, with the
// defaults table's fallbacks (config.h) for absent keys. Pure; any thread.
#pragma once

#include "audio/cut_settings.h"
#include "util/json_text.h"

namespace marloft::config {

// The largest padding a settings record may ask for, in seconds.
inline constexpr double kMaxPadding = 2.0;

// "mode" ("silence", "fixed", "whisper"; anything else is the split at pauses, as it always
// was), the numbers of that mode, "keep_short" (not blank), "silence_thresh" ("auto" for the
// automatic detector, a number of dB, or null for the detection's fallback level),
// "whisper_language" and "padding" (0 to kMaxPadding; null is 0). Throws std::invalid_argument
// when `cfg` is not an object or a value is of the wrong type or out of range, with the
// Portuguese message the routes answer ("valor inválido para \"min_pause\": \"x\"").
audio::CutSettings read_cut_settings(const util::Json& cfg);

// "format", "bitrate", "prefix" (text) and "fade" (a number of milliseconds, clamped to what a
// conversion can hold; null is refused). Throws std::invalid_argument as above.
audio::ExportSettings read_export_settings(const util::Json& config);

}  // namespace marloft::config
