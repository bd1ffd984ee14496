// Locale-independent number text. See numbers.h.
#include "util/numbers.h"

#include <charconv>
#include <system_error>

#ifdef _WIN32
#include <locale.h>
#include <stdlib.h>
#else
#include <locale.h>

#include <clocale>
#include <cstdlib>
#endif

namespace marloft::util {
namespace {

// Converts between numbers and text through std::to_chars and std::from_chars, which ignore the
// process locale. Both parsers strip one leading plus and demand that the whole text is consumed.
// Only parse_double comes here, for values outside double's range; the "C" numeric locale is
// created on first use and kept for the process.
double c_locale_strtod(const std::string& text) {
#ifdef _WIN32
    static _locale_t c_locale = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(text.c_str(), nullptr, c_locale);
#else
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
#endif
}

}  // namespace

std::string format_general6(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    if (ec != std::errc()) return "nan";
    // to_chars writes no terminating null, so the length comes from end.
    return std::string(buf, end);
}

std::optional<double> parse_double(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    // from_chars rejects a leading '+', which strtod (and the number words ffmpeg prints) allow.
    if (body.front() == '+') body.remove_prefix(1);
    // Without the second test "+-5" would pass, as stripping the plus leaves a valid "-5".
    if (body.empty() || (body.front() == '-' && text.front() == '+')) return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // from_chars leaves value untouched on overflow and underflow alike; strtod tells them apart,
    // so "1e999" gives infinity and "1e-999" gives 0.
    if (ec == std::errc::result_out_of_range && ptr == body.data() + body.size()) {
        // A well-formed number beyond double's range reads as 0 or infinity, as strtod does.
        return c_locale_strtod(std::string(text));
    }
    if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
    return value;
}

std::optional<long long> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    if (body.front() == '+') body.remove_prefix(1);
    if (body.empty() || (body.front() == '-' && text.front() == '+')) return std::nullopt;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Overflow has no fallback here: "9223372036854775808" gives nullopt, as does "12.5", where
    // parsing stops at the dot.
    if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
    return value;
}

}  // namespace marloft::util
