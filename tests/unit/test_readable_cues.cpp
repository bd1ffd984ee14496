// Readable subtitles: lines balanced at word boundaries, cues divided when their lines would
// not hold the text, and cues lengthened into the pause after them when read too fast.
#include <gtest/gtest.h>

#include <sstream>

#include "audio/readable_cues.h"
#include "util/utf8.h"

namespace a = marloft::audio;

namespace {

std::size_t longest_line(const std::string& text) {
    std::size_t longest = 0;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line, '\n');)
        longest = std::max(longest, marloft::util::code_point_count(line));
    return longest;
}

std::string words_only(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

TEST(BalancedLines, AsFewLinesAsTheWordsAllowWithTheLongestAsShortAsItCanBe) {
    const struct {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"curto", 42, {"curto"}},
        // Greedy filling would leave "seis" alone on the second line.
        {"um dois três quatro cinco seis", 26, {"um dois três", "quatro cinco seis"}},
        // Accented letters count once.
        {"ação ação ação", 9, {"ação ação", "ação"}},
        // A word longer than a line stands alone.
        {"a extraordinariamente b", 10, {"a", "extraordinariamente", "b"}},
        {"  espaços   a mais  ", 42, {"espaços a mais"}},
        {"", 42, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(a::balanced_lines(c.text, c.width), c.lines) << c.text;
}

TEST(ReadableCues, WithoutLimitsTheCuesStayAsTheyAre) {
    const a::Clips cues = {{0, 2, "uma frase bem longa que passaria de qualquer linha curta"}};
    EXPECT_EQ(a::legendas_legiveis(cues, {}), cues);
}

TEST(ReadableCues, TextBeyondTheLinesIsDividedWithTimeSharedByCharacters) {
    const std::string text =
        "Hoje vamos falar sobre a história do rádio no Brasil e de como ele mudou a maneira "
        "como as pessoas ouviam notícias, música e novelas ao longo de várias décadas";
    const a::Clips cues = {{10, 22, text}, {23, 24, "fim"}};
    const a::Clips out = a::legendas_legiveis(cues, {.chars_per_line = 42, .lines_per_cue = 2});

    ASSERT_EQ(out.size(), 2u + 1u);  // 159 characters: two cues of two lines each
    std::string joined;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        EXPECT_LE(longest_line(out[i].text), 42u) << out[i].text;
        EXPECT_LE(std::count(out[i].text.begin(), out[i].text.end(), '\n'), 1) << out[i].text;
        // Back to back, from the cue's start to its end, each as long as its share of text.
        EXPECT_DOUBLE_EQ(out[i].start, i == 0 ? 10.0 : out[i - 1].end);
        const double share = static_cast<double>(marloft::util::code_point_count(out[i].text)) /
                             static_cast<double>(marloft::util::code_point_count(text));
        EXPECT_NEAR(out[i].duration(), 12 * share, 0.2) << i;
        joined += (i ? " " : "") + words_only(out[i].text);
    }
    EXPECT_DOUBLE_EQ(out[1].end, 22);
    EXPECT_EQ(joined, text);
    EXPECT_EQ(out[2], (a::Clip{23, 24, "fim"}));
    // Narrower lines: more cues, still none over its lines.
    const a::Clips narrow = a::legendas_legiveis(cues, {.chars_per_line = 20, .lines_per_cue = 2});
    EXPECT_EQ(narrow.size(), 5u + 1u);
    for (const auto& cue : narrow) EXPECT_LE(longest_line(cue.text), 20u) << cue.text;
}

TEST(ReadableCues, ACueReadTooFastEndsLaterIntoThePauseAfterIt) {
    const std::string forty(40, 'x');
    const a::Clips cues = {{0, 1, forty}, {5, 6, forty}, {6.5, 7, forty}, {20, 21, "ok"}};
    const a::Clips out = a::legendas_legiveis(cues, {.chars_per_second = 20.0});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(out[0].end, 2);    // room enough: 40 characters at 20 a second
    EXPECT_DOUBLE_EQ(out[1].end, 6.5);  // up to the next cue and no further
    EXPECT_DOUBLE_EQ(out[2].end, 8.5);
    EXPECT_DOUBLE_EQ(out[3].end, 21);  // already slow enough
}

}  // namespace
