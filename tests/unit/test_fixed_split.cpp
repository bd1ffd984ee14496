// The fixed-length split over a probed duration (a fake ffprobe answers with the duration).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/clip_limits.h"
#include "audio/error.h"
#include "audio/fixed_split.h"
#include "support/expect_throw.h"
#include "support/fake_tools.h"

namespace a = marloft::audio;
using marloft::testing::FakeTools;
using Spans = std::vector<std::pair<double, double>>;

namespace {
Spans split(const std::string& probed, std::optional<double> target) {
    FakeTools fake;
    fake.ffprobe_does("printf '" + probed + "\\n'");
    Spans out;
    for (const auto& c : a::dividir_por_duracao(fake.root + "/x.mp3", target)) {
        EXPECT_EQ(c.text, "");
        out.emplace_back(c.start, c.end);
    }
    return out;
}
}  // namespace

TEST(DividirPorDuracao, Blocks) {
    struct Case {
        const char* probed;
        double target;
        Spans expected;
    } cases[] = {
        {"10.500000", 3, {{0, 3}, {3, 6}, {6, 9}, {9, 10.5}}},
        {"5.000000", 2.5, {{0, 2.5}, {2.5, 5}}},
        {"6.000000", 3, {{0, 3}, {3, 6}}},  // whole multiple: no empty clip after
        {"7.250000", 7.25, {{0, 7.25}}},    // block of exactly the file's length
        {"7.250000", 100, {{0, 7.25}}},     // longer block
        {"7.250000", 1e300, {{0, 7.25}}},   // far longer: no overflow
        {"1.001000", 1, {{0, 1}}},          // total truncated to 1000 ms
        {"0.000500", 3, {}},                // under 1 ms: no clips
        {"0", 3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.probed, c.target), c.expected) << c.probed << " / " << c.target;

    // 0.0015 s truncates to a step of 1 ms: 2000 clips over 2 s, the last ending at 2 s.
    Spans ms_steps;
    for (int i = 0; i < 2000; ++i) ms_steps.emplace_back(i / 1000.0, (i + 1) / 1000.0);
    EXPECT_EQ(split("2.000000", 0.0015), ms_steps);
}

TEST(DividirPorDuracao, BadBlockFailsBeforeAnyChild) {
    struct Case {
        std::optional<double> target;
        const char* message;
    } cases[] = {
        {0.0, "A duração do bloco deve ser maior que zero."},
        {-3.0, "A duração do bloco deve ser maior que zero."},
        {std::nullopt, "A duração do bloco não foi informada."},
    };
    for (const auto& c : cases) {
        FakeTools fake;
        EXPECT_THROW_MSG(a::dividir_por_duracao(fake.root + "/x.mp3", c.target), a::AudioError,
                         c.message);
        EXPECT_EQ(fake.ffprobe_args(), std::nullopt);
        EXPECT_EQ(fake.ffmpeg_args(), std::nullopt);
    }
}

TEST(DividirPorDuracao, StepUnder1MsFailsAfterTheProbe) {
    FakeTools fake;
    fake.ffprobe_does("printf '5.0\\n'");
    EXPECT_THROW_MSG(a::dividir_por_duracao(fake.root + "/x.mp3", 0.0005), a::AudioError,
                     "A duração do bloco deve ser de pelo menos 1 ms.");
    EXPECT_NE(fake.ffprobe_args(), std::nullopt);
}

TEST(DividirPorDuracao, ProbeFailurePropagates) {
    FakeTools fake;
    fake.ffprobe_does("printf 'N/A\\n'");
    EXPECT_THROW_MSG(a::dividir_por_duracao(fake.root + "/x.mp3", 3), a::AudioError,
                     "O ffprobe não informou a duração do áudio (resposta: \"N/A\").");
}

TEST(DividirPorDuracao, MoreClipsThanTheLimitAreRefusedBeforeTheListIsBuilt) {
    // 1 ms blocks: exactly the limit passes; one millisecond more of audio asks for one clip
    // more (a last piece of 1 ms) and is refused.
    EXPECT_EQ(split("20.000000", 0.001).size(), a::kMaxClips);
    FakeTools fake;
    fake.ffprobe_does("printf '20.001\\n'");
    EXPECT_THROW_MSG(a::dividir_por_duracao(fake.root + "/x.mp3", 0.001), a::AudioError,
                     a::kTooManyClips);
    // An hour in blocks of 1 ms would be 3.6 million clips: refused at once.
    fake.ffprobe_does("printf '3600\\n'");
    EXPECT_THROW_MSG(a::dividir_por_duracao(fake.root + "/x.mp3", 0.001), a::AudioError,
                     a::kTooManyClips);
}
