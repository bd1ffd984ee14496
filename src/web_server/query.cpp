// Query strings and percent escapes. See query.h.
#include "web_server/query.h"

#include "util/utf8.h"

namespace marloft::web_server {
namespace {

// Turns a raw query into a map of decoded fields. The text is cut at '&' and '=' while still
// escaped, and only then does form_decode turn '+' into spaces and pass each piece to
// percent_decode. There hex_value's -1 marks a character that is no digit, which leaves the '%' as
// plain text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string spaced(text);
    // Done before the escapes are decoded, so "a%2Bb+c" becomes "a+b c" and the escaped plus
    // survives.
    for (char& c : spaced)
        if (c == '+') c = ' ';
    return percent_decode(spaced);
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // Checked over the whole result because one character may span several escapes, as in
    // "%C3%A9".
    return util::to_valid_utf8(bytes);
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view field = query.substr(start, amp - start);
        start = amp + 1;
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view value = field.substr(eq + 1);
        if (value.empty()) continue;
        // For "a=1&b=&c&a=2" the map ends as {a: 1}: "b=" and "c" were skipped above, and
        // try_emplace leaves the first "a" in place.
        fields.try_emplace(form_decode(field.substr(0, eq)), form_decode(value));
    }
    return fields;
}

}  // namespace marloft::web_server
