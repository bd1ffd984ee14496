// UTF-8 helpers: replacement of ill-formed bytes, counting and cutting by code point, Unicode
// white space and line ends.
#include <gtest/gtest.h>

#include "util/utf8.h"

namespace u = marloft::util;

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    // E2 82 is a valid start cut short, so both bytes share one replacement. ED cannot be followed
    // by A0, so that sequence breaks into three separate errors. C0 can never start a character,
    // and the AF after it stands alone.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"\xC3\xA1", "\xC3\xA1"},  // á stays
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                                     // lone invalid byte
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::to_valid_utf8(c.in), c.out) << c.in;
        // Text is valid exactly when the replacement leaves it unchanged.
        EXPECT_EQ(u::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, CountsAndCutsByCodePoint) {
    const std::string s = "ação—x";  // 6 code points, 10 bytes
    EXPECT_EQ(u::code_point_count(s), 6u);
    EXPECT_EQ(u::first_code_points(s, 3), "açã");
    EXPECT_EQ(u::last_code_points(s, 2), "—x");
    // Counts beyond the length give the whole text.
    EXPECT_EQ(u::first_code_points(s, 100), s);
    EXPECT_EQ(u::last_code_points(s, 100), s);
    EXPECT_EQ(u::last_code_points(s, 0), "");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    // The literal is split because the B of "Bom" would be read as another hex digit of the
    // escape.
    EXPECT_EQ(u::trim(" \t\r\n\xC2\xA0"
                      "Bom dia.\xE2\x80\x83\n"),
              "Bom dia.");
    EXPECT_EQ(u::trim("  a  b  "), "a  b");
    EXPECT_EQ(u::trim("\xE2\x80\x8B"
                      "x"),
              "\xE2\x80\x8B"
              "x");  // zero-width space is not white space
    EXPECT_EQ(u::trim("   "), "");
}

TEST(Utf8, SplitsLinesAtEveryUnicodeLineEnd) {
    // CRLF is one line end, and E2 80 A8 (U+2028) and C2 85 (U+0085) count too. The final newline
    // adds no empty line, but an empty line in the middle is kept.
    const auto lines = u::split_lines(
        "a\nb\r\nc\rd\xE2\x80\xA8"
        "e\xC2\x85"
        "f\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(u::split_lines("x\n\ny"), (std::vector<std::string>{"x", "", "y"}));
}

TEST(Utf8, SplitsWordsAtRunsOfWhiteSpace) {
    // Only white space separates words, so the bar and the colon stay.
    EXPECT_EQ(u::split_words("  1.5 |\tsilence_duration:  0.75 "),
              (std::vector<std::string>{"1.5", "|", "silence_duration:", "0.75"}));
    EXPECT_TRUE(u::split_words(" \t ").empty());
}
