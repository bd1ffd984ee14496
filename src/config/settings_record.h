// Reading settings records (the page's JSON settings, or the command line's arguments put in the
// same form): only an absent key takes the caller's fallback; a present value, null and 0
// included, is passed on. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json_text.h"
#include "util/json_values.h"

namespace marloft::config {

using util::Json;
// Blank: null, false, the number 0, "", [] or {} (absent is handled by the caller).
using util::is_blank;

// The member `key` of a settings object, or nullptr when absent. Throws std::invalid_argument
// when `record` is not an object.
const Json* member(const Json& record, std::string_view key);

// The member, or `fallback` when absent.
Json value_or(const Json& record, std::string_view key, Json fallback);

// A number setting as the engine takes it: null -> absent, a number (or a boolean, as 0/1)
// -> its value. Anything else (text, a list) is no number the page ever sends: it throws
// std::invalid_argument, which the caller answers as its failure.
std::optional<double> optional_number(const Json& value, std::string_view key);

// Text setting: a string as is; anything else throws std::invalid_argument.
std::string text(const Json& value, std::string_view key);

// A text setting that may be blank: blank -> nullopt.
std::optional<std::string> optional_text(const Json& value, std::string_view key);

}  // namespace marloft::config
