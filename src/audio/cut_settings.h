// What cutting a file and exporting its clips take, as typed values: read once at the edge
// (a route's settings record, the command line's arguments; config/cut_settings_record.h) and
// handed to the engine as they are. Plain values; any thread.
#pragma once

#include <optional>
#include <string>

#include "audio/millis.h"
#include "audio/speech.h"

namespace marloft::audio {

enum class CutMode { pauses, fixed, transcription };

// A number that a record leaves null arrives as nullopt, and each split gives it its own
// meaning (assembly.h, fixed_split.h, grouping.h). Only the settings of the chosen mode are read:
// the others keep their empty values.
struct CutSettings {
    CutMode mode = CutMode::pauses;
    std::optional<double> target_duration;
    std::optional<double> min_pause;      // pauses only
    std::optional<double> min_duration;   // pauses and transcription
    std::optional<double> max_duration;   // pauses and transcription
    bool keep_short = false;              // pauses and transcription
    SilenceLevel level;                   // pauses only
    std::optional<std::string> language;  // transcription only; nullopt: the service detects it
    double padding = 0;                   // seconds around every clip after the cut
};

struct ExportSettings {
    std::string format;  // "mp3", "wav", or another name audio_files.h's write_in_format takes
    std::string bitrate;
    std::string prefix;  // of the files that clips without a name of their own are written to
    Millis fade_ms = 0;  // at both ends of each separate file (the joined file has none)
};

}  // namespace marloft::audio
