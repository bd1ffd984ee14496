// Locale-independent number text. Qt sets the process locale from the environment, and under a
// Brazilian locale printf would write "0,5"; these never depend on the locale. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marloft::util {

// The general form with six significant digits, as printf's "%g" writes it in the C locale:
// -35.0 -> "-35", 0.00001 -> "1e-05", 2.5e6 -> "2.5e+06".
std::string format_general6(double value);

// Whole text as a decimal floating-point number (no surrounding white space); nullopt otherwise.
// Accepts what strtod accepts in the C locale, including "inf" and "nan".
std::optional<double> parse_double(std::string_view text);

// Whole text as a decimal integer with an optional sign; nullopt otherwise or on overflow.
std::optional<long long> parse_integer(std::string_view text);

}  // namespace marloft::util
