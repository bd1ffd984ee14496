// The outline the subtitle editor draws: bars and silences folded from samples as they come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/cue_outline.h"

namespace {

namespace a = marloft::audio;

// Little-endian 16-bit samples at 1 kHz: `loud` seconds of full-scale 0.5, then quiet ones.
std::string pcm(const std::vector<std::pair<double, bool>>& stretches, int quiet_level = 100) {
    std::string bytes;
    for (const auto& [seconds, loud] : stretches) {
        for (int i = 0; i < static_cast<int>(seconds * 1000 + 0.5); ++i) {
            const int v = loud ? (i % 2 ? 16384 : -16384) : (i % 2 ? quiet_level : -quiet_level);
            bytes.push_back(static_cast<char>(v & 0xff));
            bytes.push_back(static_cast<char>((v >> 8) & 0xff));
        }
    }
    return bytes;
}

a::Outline fold(const std::string& bytes, std::size_t block) {
    a::OutlineBuilder builder(1000);
    for (std::size_t at = 0; at < bytes.size(); at += block)
        builder.add_bytes(std::string_view(bytes).substr(at, block));
    return builder.finish();
}

TEST(CueOutline, SilencesOfAQuarterSecondOrMoreAndTheLoudestSampleOfEachStep) {
    // 1 s of sound, 0.5 s quiet, 0.5 s sound, 0.2 s quiet (too short), 0.5 s sound, 0.3 s quiet
    // to the end (a silence that lasts to the end ends there).
    const std::string bytes =
        pcm({{1, true}, {0.5, false}, {0.5, true}, {0.2, false}, {0.5, true}, {0.3, false}});
    const a::Outline whole = fold(bytes, bytes.size());
    EXPECT_DOUBLE_EQ(whole.duration, 3.0);
    const a::Silences expected = {{1.0, 1.5}, {2.7, 3.0}};
    EXPECT_EQ(whole.silences, expected);
    ASSERT_EQ(whole.bars.size(), 60u);
    EXPECT_DOUBLE_EQ(whole.bars[0], 0.5);
    EXPECT_NEAR(whole.bars[25], 100 / 32768.0, 1e-12);
    // Blocks that end inside a sample give the same outline.
    for (const std::size_t block : {1u, 3u, 4097u}) {
        const a::Outline pieces = fold(bytes, block);
        EXPECT_EQ(pieces.silences, whole.silences) << block;
        EXPECT_EQ(pieces.bars, whole.bars) << block;
    }
    // Above the level (-35 dB is about 583 of 32768) nothing is silence.
    EXPECT_TRUE(fold(pcm({{1, true}, {1, false}}, 600), 512).silences.empty());
}

}  // namespace
