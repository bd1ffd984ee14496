// Built-in defaults of the settings record the page sends. The routes apply their own
// fallbacks at each read; this table documents the values they agree with.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace marloft::config {

inline constexpr std::string_view APP_NAME = "Marloft";
inline constexpr std::string_view APP_VERSION = "1.0.0";

// Keys in the order the page shows them.
inline const nlohmann::ordered_json& DEFAULT_CONFIG() {
    static const nlohmann::ordered_json table = {
        {"mode", "silence"},       {"target_duration", 60.0}, {"min_pause", 0.5},
        {"min_duration", 4.0},     {"max_duration", 600.0},   {"silence_thresh", nullptr},
        {"keep_short", false},     {"format", "mp3"},         {"bitrate", "192k"},
        {"prefix", "trecho"},      {"fade", 20},
    };
    return table;
}

}  // namespace marloft::config
