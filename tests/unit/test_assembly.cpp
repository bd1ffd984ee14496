// Clip assembly from speech blocks: typical sequences and the boundaries where an off-by-one
// or a wrong fallback would change the clips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/assembly.h"
#include "audio/clip_limits.h"
#include "audio/error.h"
#include "support/expect_throw.h"

namespace a = marloft::audio;
using a::Clips;
using a::SpeechBlocks;
using Opt = std::optional<double>;

namespace {

// Runs _montar_clips on tables of speech blocks and settings and compares the clips it returns.
// Blocks go in as milliseconds, while settings and clips are in seconds. The rows follow a block
// through cutting at the maximum, joining until the target is reached, and merging a short clip
// into the one before it. Later tests cover absent, zero, huge and non-finite settings and the
// limit on the number of clips.
constexpr Opt kAbsent = std::nullopt;

// The rows fill these fields by position, so a change of order here would silently swap settings
// of the same type.
struct Case {
    const char* what;
    Opt min, max, target;
    SpeechBlocks blocks;
    std::vector<std::pair<double, double>> clips;  // seconds
};

// Reduces clips to start and end for comparison, and checks on the way that assembly leaves the
// text empty. The times are compared exactly, without a tolerance.
std::vector<std::pair<double, double>> spans(const Clips& clips) {
    std::vector<std::pair<double, double>> out;
    for (const auto& c : clips) {
        EXPECT_EQ(c.text, "");
        out.emplace_back(c.start, c.end);
    }
    return out;
}

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Each row runs with keep_short off and on and expects the same clips, so the flag must
        // not change assembly.
        for (bool keep_short : {false, true}) {
            EXPECT_EQ(spans(a::_montar_clips(c.blocks, c.min, c.max, keep_short, c.target)),
                      c.clips)
                << c.what << (keep_short ? " (keep_short)" : "");
        }
    }
}

}  // namespace

// Rows: what, min, max, target (seconds; kAbsent = null), speech blocks (ms), clips (s).
// clang-format off
TEST(MontarClips, TypicalSequences) {
    // The target is tested when a block joins, not when it opens a clip. In the first row 0-12 s
    // is already past 10 s but stays open, and 13-15 s joins to make 15 s and closes it. In the
    // last row 12-14 s can't join 30-45 s, as 33 s exceeds 20, so it closes at 2 s, under the
    // minimum of 8, and merges back into 0-11 s to give 0-14 s.
    check({
        {"first block over the target is not tested", 4, 20, 10,
         {{0, 12000}, {13000, 15000}, {16000, 30000}}, {{0, 15}, {16, 30}}},
        {"closes on reaching the target, last closes at the end", 4, 20, 10,
         {{0, 3000}, {3500, 7000}, {8000, 11000}, {11500, 12500}, {20000, 21000}}, {{0, 11}, {11.5, 21}}},
        {"long block cut into pieces of the maximum", 4, 20, 10,
         {{0, 50000}}, {{0, 20}, {20, 40}, {40, 50}}},
        {"short last piece that cannot merge", 4, 20, 60,
         {{0, 41000}}, {{0, 20}, {20, 40}, {40, 41}}},
        {"short last clip merged", 4, 600, 60,
         {{0, 30000}, {31000, 50000}, {51000, 75000}, {76000, 79000}}, {{0, 79}}},
        {"short first clip stays, short second too far", 4, 20, 10,
         {{0, 2000}, {30000, 31000}}, {{0, 2}, {30, 31}}},
        {"short clip closed by the maximum is merged", 8, 20, 10,
         {{0, 10000}, {10500, 11000}, {12000, 14000}, {30000, 45000}}, {{0, 14}, {30, 45}}},
    });
}

TEST(MontarClips, Boundaries) {
    // The pairs of rows 1 ms apart fix each comparison: a span equal to the maximum still fits,
    // one equal to the target closes, and one equal to the minimum is not short. Merging repeats:
    // with a target of 2 s the blocks close as 0-2.5, 3-5 and 6-8 s; the second grows the first to
    // 0-5 s, which then takes the third.
    check({
        {"block exactly max_ms is one piece", 0, 20, 100,
         {{0, 20000}}, {{0, 20}}},
        {"one millisecond more is cut", 0, 20, 100,
         {{0, 20001}}, {{0, 20}, {20, 20.001}}},
        {"candidate exactly max_ms joins", 0, 20, 100,
         {{0, 5000}, {15000, 20000}}, {{0, 20}}},
        {"candidate 1 ms over max_ms does not", 0, 20, 100,
         {{0, 5000}, {15000, 20001}}, {{0, 5}, {15, 20.001}}},
        {"candidate equal to alvo closes", 0, 20, 10,
         {{0, 4000}, {6000, 10000}, {11000, 12000}}, {{0, 10}, {11, 12}}},
        {"candidate 1 ms under alvo stays open", 0, 20, 10,
         {{0, 4000}, {6000, 9999}, {11000, 12000}}, {{0, 12}}},
        {"closed clip exactly min_ms is not short", 4, 30, 10,
         {{0, 4000}, {5000, 10000}, {15000, 19000}}, {{0, 10}, {15, 19}}},
        {"1 ms under min_ms is merged", 4, 30, 10,
         {{0, 4000}, {5000, 10000}, {15000, 18999}}, {{0, 18.999}}},
        {"merged span exactly the maximum", 4, 20, 10,
         {{0, 4000}, {5000, 10000}, {17000, 20000}}, {{0, 20}}},
        {"merged span 1 ms over the maximum", 4, 20, 10,
         {{0, 4000}, {5000, 10000}, {17000, 20001}}, {{0, 10}, {17, 20.001}}},
        {"a merge result absorbs the next short clip too", 5, 20, 2,
         {{0, 1000}, {1500, 2500}, {3000, 3500}, {4000, 5000}, {6000, 6500}, {7000, 8000}}, {{0, 8}}},
        {"zero-length block joins a clip", 4, 20, 10,
         {{1000, 1000}, {2000, 9000}}, {{1, 9}}},
        {"zero-length blocks alone", 4, 20, 10,
         {{1000, 1000}, {1000, 1000}}, {{1, 1}}},
    });
}

TEST(MontarClips, BlankAndOddSettings) {
    // With a maximum of 0 the 10 s target does the cutting, so 10.5-11 s can't join 0-10 s and
    // 30-45 s is split at 40. The 3.5 s and 5 s clips stay although the minimum is 8, because a
    // maximum of 0 or less turns merging off.
    const SpeechBlocks last_row = {{0, 10000}, {10500, 11000}, {12000, 14000}, {30000, 45000}};
    // With no target, three blocks join to 19 s; the fourth would make 26 s, over the maximum of
    // 20.
    const SpeechBlocks four = {{0, 5000}, {6000, 12000}, {13000, 19000}, {20000, 26000}};
    // The first two blocks close at 10 s, leaving a 1 s clip whose fate depends on the minimum
    // alone: merging would give 16 s, within the maximum.
    const SpeechBlocks short_last = {{0, 4000}, {5000, 10000}, {15000, 16000}};
    check({
        {"maximum 0: max_ms from the target, nothing merged", 8, 0, 10,
         last_row, {{0, 10}, {10.5, 14}, {30, 40}, {40, 45}}},
        {"negative maximum acts the same", 8, -5, 10,
         last_row, {{0, 10}, {10.5, 14}, {30, 40}, {40, 45}}},
        {"target 0: alvo is the maximum", 4, 20, 0,
         four, {{0, 19}, {20, 26}}},
        {"target absent: alvo is the maximum", 4, 20, kAbsent,
         four, {{0, 19}, {20, 26}}},
        {"minimum 4 merges the short last clip", 4, 20, 10,
         short_last, {{0, 16}}},
        {"minimum 0: nothing merged", 0, 20, 10,
         short_last, {{0, 10}, {15, 16}}},
        {"negative minimum: nothing merged", -4, 20, 10,
         short_last, {{0, 10}, {15, 16}}},
        {"minimum absent: nothing merged", kAbsent, 20, 10,
         short_last, {{0, 10}, {15, 16}}},
        {"minimum above the maximum: merged within the maximum", 30, 20, 5,
         {{0, 6000}, {7000, 12000}, {19000, 20000}}, {{0, 20}}},
        {"minimum above the maximum: not past it", 30, 20, 5,
         {{0, 6000}, {7000, 12000}, {19000, 21000}}, {{0, 12}, {19, 21}}},
        {"maximum and target 0: 600 s, every join closes, nothing merged", 4, 0, 0,
         {{0, 1000}, {2000, 3000}, {4000, 5000}}, {{0, 3}, {4, 5}}},
        {"negative target, no maximum: no pieces", 4, 0, -5,
         {{0, 1000}}, {}},
        {"target gives max_ms when the maximum is absent", 0, kAbsent, 10,
         {{0, 25000}}, {{0, 10}, {10, 20}, {20, 25}}},
    });
}

// Choices where the rules leave the behaviour open: an absent maximum merges within the
// effective maximum (so a short clip is never merged past what joining allowed), and with no
// target either a clip aims at the effective maximum.
TEST(MontarClips, AbsentMaximum) {
    // The third block brings the span to exactly 600 s and closes it. The last clip is 1 s, under
    // the minimum, but merging would reach 602 s, so it stays apart.
    const SpeechBlocks long_run = {{0, 300000}, {301000, 599000}, {599500, 600000}, {601000, 602000}};
    check({
        {"no merge past the target-derived maximum", 4, kAbsent, 10,
         {{0, 7000}, {7500, 9000}, {9500, 10000}, {10500, 12000}}, {{0, 10}, {10.5, 12}}},
        {"target absent too: 600 s is both maximum and aim", 4, kAbsent, kAbsent,
         long_run, {{0, 600}, {601, 602}}},
        {"target 0 and no maximum behaves alike", 4, kAbsent, 0,
         long_run, {{0, 600}, {601, 602}}},
        {"nothing given at all", kAbsent, kAbsent, kAbsent,
         {{0, 1000}, {2000, 3000}}, {{0, 3}}},
    });
}
// clang-format on

TEST(MontarClips, NoBlocksLooksAtNoSetting) {
    // An empty block list must return before the settings are checked: the same 0.0005 maximum
    // throws in the next test once there is a block to cut.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(a::_montar_clips({}, nan, 0.0005, false, nan).empty());
}

TEST(MontarClips, MaximumUnder1MsCannotCut) {
    const char* msg = "A duração máxima do trecho deve ser de pelo menos 1 ms.";
    EXPECT_THROW_MSG(a::_montar_clips({{0, 1}}, 4, 0.0005, false, 10), a::AudioError, msg);
    // The limit also holds for a maximum taken from the target. 0.0009 s is 0.9 ms, which rounding
    // to the nearest millisecond would let through as 1.
    EXPECT_THROW_MSG(a::_montar_clips({{0, 1}}, 4, kAbsent, false, 0.0009), a::AudioError, msg);
    // Nothing to cut: zero-length blocks pass.
    EXPECT_EQ(spans(a::_montar_clips({{5, 5}}, 4, 0.0005, false, 10)),
              (std::vector<std::pair<double, double>>{{0.005, 0.005}}));
}

TEST(MontarClips, HugeAndNonFiniteSettings) {
    // A maximum far past any audio: no cutting, no overflow.
    EXPECT_EQ(spans(a::_montar_clips({{0, 5000}, {6000, 9000}}, 1, 1e300, false, 1e300)),
              (std::vector<std::pair<double, double>>{{0, 9}}));
    // Infinity is refused where 1e300 passes, so the check is for a finite value, not for size.
    EXPECT_THROW_MSG(a::_montar_clips({{0, 5000}}, 1, INFINITY, false, 10), a::AudioError,
                     "Valor de tempo inválido.");
}

TEST(MontarClips, MoreClipsThanTheLimitAreRefused) {
    // A maximum of 1 ms cuts a block into 1 ms pieces, each a clip of its own.
    EXPECT_EQ(a::_montar_clips({{0, 20'000}}, 0, 0.001, false, 0.001).size(), a::kMaxClips);
    // One millisecond more than the case above makes one piece too many. The minimum of 0 keeps
    // the pieces from merging back under the limit.
    EXPECT_THROW_MSG(a::_montar_clips({{0, 20'001}}, 0, 0.001, false, 0.001), a::AudioError,
                     a::kTooManyClips);
    // Ten hours: refused early, without cutting millions of pieces first.
    EXPECT_THROW_MSG(a::_montar_clips({{0, 36'000'000}}, 0, 0.001, false, 0.001), a::AudioError,
                     a::kTooManyClips);
    // Many blocks that short clips merge back together stay within the limit: 30,000 blocks of
    // 100 ms with a tiny target, each merged into the clip before it up to 600 s.
    a::SpeechBlocks many;
    // Blocks start every 200 ms, so 3,000 of them span 599.9 s and the next would end at 600.1 s,
    // past the maximum. That gives 30,000 / 3,000 = 10 clips, the last ending at 5999.9 s. There
    // are more blocks than kMaxClips, so a limit applied to the block count would wrongly refuse
    // this input.
    for (a::Millis s = 0; s < 30'000 * 200; s += 200) many.push_back({s, s + 100});
    const auto merged = a::_montar_clips(many, 4, 600, false, 0.001);
    EXPECT_EQ(merged.size(), 10u);
    EXPECT_EQ(merged.back().end, 5999.9);
}
