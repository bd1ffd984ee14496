// Reading JSON text with a bound on its nesting, and values out of parsed JSON: the blank test
// and member lookup that the settings records and the transcription service's replies share.
// Pure; any thread.
#pragma once

#include <stdexcept>
#include <string_view>

#include "util/json_text.h"

namespace marloft::util {

// No text the page or the transcription service sends nests deeper than a few levels. Deeper
// text is refused before the parser sees it: what is built from the parsed value (its text form
// in a message, its comparison, its copy) walks it recursively, and a few hundred thousand
// levels would overflow the thread's stack and end the program.
inline constexpr int kMaxJsonDepth = 64;

// The refusal of text nested deeper than kMaxJsonDepth; its message is Portuguese.
class JsonTooDeep : public std::invalid_argument {
  public:
    JsonTooDeep();
};

// Whether arrays and objects in `text` nest deeper than `limit`, counting only brackets outside
// strings. Reads the text once, without parsing it.
bool json_nesting_exceeds(std::string_view text, int limit = kMaxJsonDepth);

// Json::parse after the nesting check: throws JsonTooDeep, or nlohmann's parse_error.
Json parse_json(std::string_view text);

// Blank: null, false, the number 0, "", [] or {}. Every other value is non-blank.
bool is_blank(const Json& value);
// The same with absence (a null pointer) counted as blank.
bool is_blank(const Json* value);

// The member `key` of `object`, or nullptr when it has none (or is not an object).
const Json* find_member(const Json& object, std::string_view key);

}  // namespace marloft::util
