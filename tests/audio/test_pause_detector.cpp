// The automatic pause detector's forced cuts and warnings, on level tracks and generated music;
// where it cuts real speech is judged in test_pause_quality.cpp.
#include <gtest/gtest.h>

#include "audio/assembly.h"
#include "audio/pause_detector.h"
#include "support/speech_corpus.h"

namespace marloft::audio {
namespace {

using testing::Condition;
// In seconds. The table of forced cuts does not use it, as cut_long_blocks takes blocks already
// formed.
constexpr double kMinPause = 0.5;

// A level track that is loud everywhere but for the dips given, each (from ms, to ms, level).
LevelTrack track_with_dips(Millis length, std::vector<std::tuple<Millis, Millis, float>> dips) {
    LevelTrack t;
    t.length_ms = length;
    // One level per kLevelFrameMs. The writes below are unchecked, so a dip must end within
    // length.
    t.db.assign(static_cast<std::size_t>(length / kLevelFrameMs), -20.0f);
    // The end of a dip is exclusive, and where dips overlap the later one wins.
    for (const auto& [from, to, level] : dips)
        for (Millis ms = from; ms < to; ms += kLevelFrameMs)
            t.db[static_cast<std::size_t>(ms / kLevelFrameMs)] = level;
    return t;
}

TEST(PauseDetector, ForcedCutsGoToTheQuietestPlaceBeforeTheMaximum) {
    struct Case {
        const char* name;
        SpeechBlocks blocks;
        std::vector<std::tuple<Millis, Millis, float>> dips;
        Millis max_ms;
        SpeechBlocks expected;
    };
    // A cut lands mid-dip: 27'000 to 27'300 gives 27'150. With no dip in reach, 27'500 is the
    // middle of 25'000 to 30'000. In the last case the maximum counts anew from each cut: 29'050
    // allows up to 59'050, so the dip at 57'000 serves, and the remaining 12'950 ms fit.
    const Case cases[] = {
        {"a breath before the maximum",
         {{0, 50'000}},
         {{27'000, 27'300, -45.0f}},
         30'000,
         {{0, 27'150}, {27'150, 50'000}}},
        {"the deeper of two dips",
         {{0, 40'000}},
         {{26'000, 26'200, -35.0f}, {28'500, 28'700, -50.0f}},
         30'000,
         {{0, 28'600}, {28'600, 40'000}}},
        {"a dip too early is out of reach: the middle of equal places",
         {{0, 40'000}},
         {{5'000, 6'000, -60.0f}},
         30'000,
         {{0, 27'500}, {27'500, 40'000}}},
        {"blocks within the maximum stay",
         {{0, 10'000}, {11'000, 30'000}},
         {},
         30'000,
         {{0, 10'000}, {11'000, 30'000}}},
        {"a long block cut more than once",
         {{1'000, 70'000}},
         {{29'000, 29'100, -60.0f}, {57'000, 57'100, -60.0f}},
         30'000,
         {{1'000, 29'050}, {29'050, 57'050}, {57'050, 70'000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Millis> forced;
        // 80 s outlasts every block in the table, the latest ending at 70 s, so each block has
        // levels throughout.
        const SpeechBlocks got =
            cut_long_blocks(c.blocks, track_with_dips(80'000, c.dips), c.max_ms, forced);
        EXPECT_EQ(got, c.expected);
        // Each forced cut turns one block into two, so the extra blocks count the cuts: 3 - 1 = 2
        // in the last case, 2 - 2 = 0 where the blocks stay.
        EXPECT_EQ(forced.size(), got.size() - c.blocks.size());
    }
}

TEST(PauseDetector, MusicAloneIsReportedAsUnreliable) {
    testing::SpokenCorpus silent;
    silent.clean.sample_rate = 22050;
    // 120 s of zeros at this rate, the duration passed to the split and the check below.
    silent.clean.samples.assign(22050 * 120, 0);
    silent.speech_rms_db = -20;
    const testing::Pcm music = testing::record(silent, Condition::music, 3);
    const DecodedAudio audio(music.sample_rate, music.channels,
                             PcmSamples(music.samples.begin(), music.samples.end()));
    const DetectedCut cut =
        split_at_detected_pauses(audio, 120.0, kMinPause, 4.0, 600.0, false, 60.0);
    EXPECT_NE(unreliable_reason(cut.findings, static_cast<int>(cut.clips.size()), 120.0),
              std::nullopt);
}

TEST(PauseDetector, WarnsWhenNoPauseOrMostCutsForced) {
    // The baseline that draws no warning: speech 40 dB above the background. Each variant below
    // copies it and changes one field.
    PauseFindings sound;
    sound.background_db = -60;
    sound.speech_db = -20;
    sound.pauses = 30;
    EXPECT_EQ(unreliable_reason(sound, 10, 600), std::nullopt);

    PauseFindings none = sound;
    none.pauses = 0;
    EXPECT_NE(unreliable_reason(none, 1, 600), std::nullopt);
    // A short file may well hold no pause.
    EXPECT_EQ(unreliable_reason(none, 1, 10), std::nullopt);

    PauseFindings forced = sound;
    // Ten clips have nine boundaries between them, so six forced cuts are most of them.
    forced.forced_cuts = 6;
    EXPECT_NE(unreliable_reason(forced, 10, 600), std::nullopt);

    PauseFindings close = sound;
    // Leaves 5 dB between background and speech instead of 40.
    close.background_db = -25;
    EXPECT_NE(unreliable_reason(close, 10, 600), std::nullopt);
}

}  // namespace
}  // namespace marloft::audio
