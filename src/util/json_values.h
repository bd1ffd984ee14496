// Reading values out of parsed JSON: the blank test and member lookup that the settings
// records and the transcription service's replies share. Pure; any thread.
#pragma once

#include <string_view>

#include "util/json_text.h"

namespace marloft::util {

// Blank: null, false, the number 0, "", [] or {}. Every other value is non-blank.
bool is_blank(const Json& value);
// The same with absence (a null pointer) counted as blank.
bool is_blank(const Json* value);

// The member `key` of `object`, or nullptr when it has none (or is not an object).
const Json* find_member(const Json& object, std::string_view key);

}  // namespace marloft::util
