// The service's JSON text form: ", " between items, ": " after keys, members in insertion
// order, non-ASCII characters written as themselves, numbers in their shortest round-trip
// form. Any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace marloft::util {

using Json = nlohmann::ordered_json;

std::string json_text(const Json& value);

}  // namespace marloft::util
