// ASCII-only text helpers for protocol text (header names, host names, file extensions, ids),
// where letter case is ASCII's and the locale must play no part. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace marloft::util {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Whether `text` is `min` to `max` characters from [A-Za-z0-9_-]: the alphabet of the keys and
// ids that clients choose, which needs no escape in a query or a header and is safe as a file
// name on every system.
constexpr bool is_token(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace marloft::util
