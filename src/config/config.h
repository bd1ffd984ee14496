// The service's defaults: the fallback of every settings key that the routes read from the
// page's settings records, in one table per record. A route takes a key's fallback from here
// only when the key is absent (settings.h). The page keeps its own copy of the defaults it
// shows (app/www/format.js); tests/page/format.test.mjs checks that the two agree.
// Read-only after first use; any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/json_text.h"

#ifndef MARLOFT_VERSION
#error "MARLOFT_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace marloft::config {

inline constexpr std::string_view APP_NAME = "Marloft";
inline constexpr std::string_view APP_VERSION = MARLOFT_VERSION;

// The processing and export settings ("cfg" of /api/processar, "config" of /api/exportar), in
// the order the page shows them. "silence_thresh" is null, which the detection reads as -35 dB;
// the page sends "auto" when its field is empty, for the level read from the recording itself.
// "padding" (seconds) widens every clip after the cut; 0 leaves the clips as cut.
// "subtitle_format" is the extension of the subtitle files an export writes: "srt" or "vtt".
inline const util::Json& DEFAULT_CONFIG() {
    // One setting a line, as the page shows them.
    // clang-format off
    static const util::Json table = {
        {"mode", "silence"},
        {"target_duration", 60.0},
        {"min_pause", 0.5},
        {"min_duration", 4.0},
        {"max_duration", 600.0},
        {"silence_thresh", nullptr},
        {"keep_short", false},
        {"padding", 0.0},
        {"format", "mp3"},
        {"bitrate", "192k"},
        {"prefix", "trecho"},
        {"fade", 20},
        {"subtitle_format", "srt"},
    };
    // clang-format on
    return table;
}

// The subtitle settings ("cfg" of /api/legenda): short cues rather than clips. "min_gap" is the
// seconds between one cue's end and the next one's start: two frames at 25 frames a second.
inline const util::Json& SUBTITLE_DEFAULTS() {
    static const util::Json table = {
        {"target_duration", 6.0},
        {"min_duration", 3.0},
        {"max_duration", 10.0},
        {"min_gap", 0.08},
    };
    return table;
}

// The fallback of `key` in `table`; throws std::out_of_range for a key the table lacks.
inline const util::Json& default_of(const util::Json& table, std::string_view key) {
    return table.at(std::string(key));
}

}  // namespace marloft::config
