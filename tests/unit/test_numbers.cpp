#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "util/numbers.h"

namespace u = marloft::util;

TEST(Numbers, GeneralFormWithSixSignificantDigits) {
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {-35.0, "-35"},     {0.5, "0.5"},         {-40.25, "-40.25"},  {2.0, "2"},
        {0.123456789, "0.123457"}, {0.00001, "1e-05"}, {2.5e6, "2.5e+06"}, {-40, "-40"},
        {0.35, "0.35"},     {-42.5, "-42.5"},     {0.0, "0"},          {123456.0, "123456"},
        {1234567.0, "1.23457e+06"}, {0.0001, "0.0001"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::format_general6(c.in), c.out) << c.in;
}

TEST(Numbers, IgnoresTheProcessLocale) {
    // A Brazilian locale writes a decimal comma through printf; ours must not.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "pt_BR.UTF-8")) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(u::format_general6(0.5), "0.5");
    EXPECT_EQ(u::parse_double("2.25"), 2.25);
    std::setlocale(LC_ALL, saved.c_str());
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
