// Number text that never depends on the process locale: the six-digit general form and whole-text
// parsing.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

#include "util/numbers.h"

namespace u = marloft::util;

TEST(Numbers, GeneralFormWithSixSignificantDigits) {
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {-35.0, "-35"},
        {0.5, "0.5"},
        {-40.25, "-40.25"},
        {2.0, "2"},
        {0.123456789, "0.123457"},
        {0.00001, "1e-05"},
        {2.5e6, "2.5e+06"},
        {-40, "-40"},
        {0.35, "0.35"},
        {-42.5, "-42.5"},
        {0.0, "0"},
        {123456.0, "123456"},
        {1234567.0, "1.23457e+06"},
        {0.0001, "0.0001"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::format_general6(c.in), c.out) << c.in;
}

TEST(Numbers, IgnoresTheProcessLocale) {
    // A Brazilian locale writes a decimal comma through printf; ours must not. (The silence
    // filter's test compiles pt_BR when the system lacks it; here any comma locale will do.)
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    bool comma = false;
    // Windows' C runtimes name theirs by language and country.
    for (const char* name : {"pt_BR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "Portuguese_Brazil"}) {
        if (!std::setlocale(LC_ALL, name)) continue;
        char printed[16];
        std::snprintf(printed, sizeof printed, "%g", 0.5);
        if ((comma = std::string(printed) == "0,5")) break;
    }
    if (!comma) {
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    const std::string formatted = u::format_general6(0.5);
    const auto parsed = u::parse_double("2.25");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(formatted, "0.5");
    EXPECT_EQ(parsed, 2.25);
}

TEST(Numbers, ParsesWholeTextOnly) {
    EXPECT_EQ(u::parse_double("1.5"), 1.5);
    EXPECT_EQ(u::parse_double("+3"), 3.0);
    EXPECT_EQ(u::parse_double("-0.25"), -0.25);
    EXPECT_EQ(u::parse_double("1e3"), 1000.0);
    EXPECT_FALSE(u::parse_double(""));
    EXPECT_FALSE(u::parse_double("1.5x"));
    EXPECT_FALSE(u::parse_double(" 1.5"));
    EXPECT_FALSE(u::parse_double("+-1"));
    EXPECT_TRUE(std::isinf(*u::parse_double("1e400")));
    EXPECT_EQ(u::parse_integer("007"), 7);
    EXPECT_EQ(u::parse_integer("-1"), -1);
    EXPECT_FALSE(u::parse_integer("1.0"));
    EXPECT_FALSE(u::parse_integer("99999999999999999999"));
}
