// Query strings and percent escapes as the page sends them. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace marloft::web_server {

// Escapes decoded as UTF-8; ill-formed results become U+FFFD; a '%' not followed by two hex
// digits stays as it is. '+' is left alone.
std::string percent_decode(std::string_view text);

// Fields split at '&'; a field without '=' or with an empty value is dropped; '+' stands for a
// space and escapes are decoded in names and values; the first value of a name wins.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace marloft::web_server
