// The cue rules: no cue past the maximum (divided between words, at a silence inside it when
// there is one, else evenly by characters), a gap before the next cue, and lines and cues that
// do not end on a short function word where an equally balanced break exists.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/cue_timing.h"
#include "audio/readable_cues.h"
#include "util/utf8.h"

namespace a = marloft::audio;

namespace {

using Silences = std::vector<std::pair<double, double>>;

void expect_cues(const a::Clips& got, const a::Clips& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << what << " #" << i;
        EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << what << " #" << i;
        EXPECT_EQ(got[i].text, want[i].text) << what << " #" << i;
    }
}

TEST(CueRules, Table) {
    const struct {
        const char* what;
        a::Clips cues;
        a::ReadingLimits limits;
        Silences silences;
        a::Clips expected;
    } cases[] = {
        {"touching cues get the gap",
         {{0, 2, "um"}, {2, 4, "dois"}, {4.5, 6, "três"}},
         {.min_gap = 0.08},
         {},
         {{0, 1.92, "um"}, {2, 4, "dois"}, {4.5, 6, "três"}}},
        {"overlapping cues too",
         {{0, 2.5, "um"}, {2, 4, "dois"}},
         {.min_gap = 0.08},
         {},
         {{0, 1.92, "um"}, {2, 4, "dois"}}},
        {"a cue starting within the gap of the next ends halfway to it",
         {{1, 1.5, "um"}, {1.06, 2, "dois"}},
         {.min_gap = 0.08},
         {},
         {{1, 1.03, "um"}, {1.06, 2, "dois"}}},
        // 19 characters over 19 s of speech: the silence falls after the 10th, at the boundary
        // after "bbbb"; the parts keep the silence between them.
        {"divided at the silence inside it",
         {{0, 20, "aaaa bbbb cccc dddd"}},
         {.max_duration = 12},
         {{10, 11}},
         {{0, 10, "aaaa bbbb"}, {11, 20, "cccc dddd"}}},
        {"a silence outside the cue, or too short, is no place to divide it",
         {{0, 20, "aaaa bbbb cccc dddd"}},
         {.max_duration = 12},
         {{-2, 0.5}, {7, 7.1}, {19.5, 21}},
         {{0, 20.0 * 9 / 19, "aaaa bbbb"}, {20.0 * 10 / 19, 20, "cccc dddd"}}},
        {"a word that lasts past the maximum shows for the maximum",
         {{0, 30, "Ahhh"}, {31, 32, "fim"}},
         {.max_duration = 10},
         {},
         {{0, 10, "Ahhh"}, {31, 32, "fim"}}},
        // 25 characters in 25 s: the long word lasts 19 s, and the part ends with it.
        {"a long word first, within the maximum",
         {{0, 25, "Ahhhhhhhhhhhhhhhhhh oi oi"}},
         {.max_duration = 20},
         {},
         {{0, 19, "Ahhhhhhhhhhhhhhhhhh"}, {20, 25, "oi oi"}}},
        {"read too fast, it still ends at the maximum",
         {{0, 9.5, std::string(300, 'x')}},
         {.chars_per_second = 20, .max_duration = 10},
         {},
         {{0, 10, std::string(300, 'x')}}},
        {"a line that would end in \"e\" breaks before it",
         {{0, 4, "mesa grande e sala grande"}},
         {.chars_per_line = 20, .lines_per_cue = 2},
         {},
         {{0, 4, "mesa grande\ne sala grande"}}},
        {"a cue that would end in \"e\" too",
         {{0, 4, "mesa grande e sala grande"}},
         {.chars_per_line = 20, .lines_per_cue = 1},
         {},
         {{0, 4.0 * 11 / 24, "mesa grande"}, {4.0 * 11 / 24, 4, "e sala grande"}}},
    };
    for (const auto& c : cases)
        expect_cues(a::legendas_legiveis(c.cues, c.limits, c.silences), c.expected, c.what);
}

TEST(CueRules, ANinetyEightSecondSegmentBecomesCuesOfTenSecondsAtMost) {
    // Ten sentences of 33 characters in one segment of 98 s, as the service sometimes gives a
    // whole stretch of speech: each sentence lasts 9.54 s, and two would not fit in 10 s.
    std::vector<std::string> sentences;
    std::string text;
    for (int i = 1; i <= 10; ++i) {
        sentences.push_back("frase " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                            " de uma aula lida devagar");
        text += (i > 1 ? " " : "") + sentences.back();
    }
    const a::Clips cues = {{2, 100, text}, {100.5, 103, "fim"}};
    const a::Clips out =
        a::legendas_legiveis(cues, {.max_duration = 10, .min_gap = 0.08}, Silences{});
    ASSERT_EQ(out.size(), 11u);
    const double per_character = 98.0 / static_cast<double>(text.size());
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(out[i].text, sentences[i]) << i;
        EXPECT_LE(out[i].duration(), 10.0) << i;
        // Each in its share of the characters, the next one after the space between them (whose
        // 0.29 s are more than the gap), the last at the segment's end.
        EXPECT_NEAR(out[i].start, 2 + per_character * 34 * static_cast<double>(i), 1e-9) << i;
        EXPECT_NEAR(out[i].end, 2 + per_character * (34 * static_cast<double>(i) + 33), 1e-9) << i;
    }
    EXPECT_EQ(out[10], (a::Clip{100.5, 103, "fim"}));
    // A single cue is never longer than the maximum, whatever its words.
    std::string uneven;
    for (int i = 0; uneven.size() < 1400; ++i)
        uneven += (i ? " " : "") + std::string(i % 3 == 0   ? "palavra"
                                               : i % 3 == 1 ? "de"
                                                            : "frase");
    for (const auto& cue : a::divide_long_cues({{0, 98.5, uneven}}, 10))
        EXPECT_LE(cue.duration(), 10.0) << cue.start;
}

TEST(CueRules, FunctionWordsMoveOnlyWhereTheBalanceAllows) {
    const struct {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"mesa grande e sala grande", 20, {"mesa grande", "e sala grande"}},
        {"livro da casa do pai de todos", 18, {"livro da casa", "do pai de todos"}},
        // Breaking before "e" would make the second line longer: the balance comes first.
        {"vamos sair e voltar cedo", 20, {"vamos sair e", "voltar cedo"}},
        // Punctuation closes the phrase: "e," may end a line.
        {"pão, leite e, claro, café", 14, {"pão, leite e,", "claro, café"}},
    };
    for (const auto& c : cases) EXPECT_EQ(a::balanced_lines(c.text, c.width), c.lines) << c.text;
    for (const char* word : {"e", "E", "de", "a", "o", "que", "da", "do", "em", "um", "uma", "os",
                             "as", "no", "na", "para", "por", "com", "às"})
        EXPECT_FALSE(a::may_end_line(word)) << word;
    for (const char* word : {"casa", "é", "e,", "Ele", "para."}) EXPECT_TRUE(a::may_end_line(word));
}

}  // namespace
