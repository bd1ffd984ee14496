// The automatic pause detector on speech with an exact timeline, recorded the ways real
// recordings sound, as WAV and as 64 kb/s MP3; and its forced cuts and warnings on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "audio/assembly.h"
#include "audio/pause_detector.h"
#include "audio/speech.h"
#include "support/speech_corpus.h"
#include "support/temp_dir.h"

namespace marloft::audio {
namespace {

using testing::Condition;

struct Settings {
    const char* name;
    double target, min, max;
};
constexpr Settings kPageDefaults{"page defaults", 60, 4, 600};
constexpr Settings kShortClips{"target 15, max 30", 15, 4, 30};
constexpr double kMinPause = 0.5;

// One corpus for the whole file: reading it takes espeak-ng a few seconds.
const testing::SpokenCorpus& corpus() {
    static const testing::SpokenCorpus spoken =
        testing::speak(testing::default_corpus_plan(5.5 * 60, 11));
    return spoken;
}

// A condition as a file in `format`, decoded the way a processing decodes it.
ProbedAudio recorded(Condition condition, const std::string& format,
                     const std::filesystem::path& dir) {
    const auto wav = dir / "take.wav";
    testing::write_wav(wav, testing::record(corpus(), condition, 5));
    if (format == "wav") return decode_with_duration(wav);
    const auto mp3 = dir / "take.mp3";
    testing::convert_with_ffmpeg(wav, mp3, {"-ar", "44100", "-ac", "2", "-b:a", "64k"});
    return decode_with_duration(mp3);
}

int long_pauses() {
    const auto& p = corpus().pauses;
    return static_cast<int>(std::count_if(
        p.begin(), p.end(), [](const auto& gap) { return gap.second - gap.first >= kMinPause; }));
}

// The test speech is read by espeak-ng, which only the Linux build has as a program whose output a
// test can read.
#ifdef _WIN32
#define SKIP_WITHOUT_SPEECH() GTEST_SKIP() << "espeak-ng reads the test speech on Linux only"
#else
#define SKIP_WITHOUT_SPEECH() static_cast<void>(0)
#endif

class EveryCondition : public ::testing::TestWithParam<std::tuple<Condition, std::string>> {};

TEST_P(EveryCondition, CutsFallInPausesAndKeepTheSpeech) {
    SKIP_WITHOUT_SPEECH();
    const auto [condition, format] = GetParam();
    testing::TempDir dir;
    const ProbedAudio take = recorded(condition, format, dir.path());
    for (const Settings& s : {kPageDefaults, kShortClips}) {
        SCOPED_TRACE(testing::condition_name(condition) + ", " + format + ", " + s.name);
        const DetectedCut cut = split_at_detected_pauses(*take.audio, take.duration, kMinPause,
                                                         s.min, s.max, false, s.target);
        const testing::CutJudgement j = testing::judge(cut.clips, corpus(), take.duration);
        ASSERT_GT(j.cut_points, 0);
        if (condition == Condition::music) {
            // Under music a pause is a dip, not a silence: fewer pauses are found, but what is
            // cut must still rarely fall deep inside a sentence.
            EXPECT_LE(j.inside * 10, j.cut_points) << j.where;
            EXPECT_GE(j.clips, 4);
        } else {
            EXPECT_LE(j.inside * 50, j.cut_points) << j.where;
            EXPECT_LE(j.speech_lost, 0.002);
            // Dozens of pauses: never one clip, and most of the pauses heard.
            EXPECT_GE(j.clips, s.max < 60 ? 10 : 4);
            EXPECT_GE(cut.findings.pauses * 100, long_pauses() * 85);
            EXPECT_EQ(cut.findings.forced_cuts, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, EveryCondition,
    ::testing::Combine(::testing::ValuesIn(testing::kAllConditions),
                       ::testing::Values(std::string("wav"), std::string("mp3"))),
    [](const auto& info) {
        std::string name = testing::condition_name(std::get<0>(info.param));
        name.erase(
            std::remove_if(name.begin(), name.end(),
                           [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
            name.end());
        return name + "_" + std::get<1>(info.param);
    });

// The fault the detector mends: under noise at 20 dB SNR the fixed level hears no pause at all,
// and the whole recording comes back as one clip.
TEST(PauseDetector, NoiseThatHidEveryPauseFromTheFixedLevel) {
    SKIP_WITHOUT_SPEECH();
    testing::TempDir dir;
    const ProbedAudio take = recorded(Condition::pink20, "wav", dir.path());
    const SpeechAndSilences fixed =
        detect_speech_in_pcm(*take.audio, kMinPause, std::nullopt, take.duration);
    EXPECT_EQ(_montar_clips(fixed.blocks, 4.0, 600.0, false, 60.0).size(), 1u);

    const DetectedCut cut =
        split_at_detected_pauses(*take.audio, take.duration, kMinPause, 4.0, 600.0, false, 60.0);
    EXPECT_GT(cut.clips.size(), 3u);
    EXPECT_EQ(unreliable_reason(cut.findings, static_cast<int>(cut.clips.size()), take.duration),
              std::nullopt);
    // The background reported is the noise's level, and the threshold lies between it and the
    // speech.
    EXPECT_NEAR(cut.findings.background_db, corpus().speech_rms_db - 20, 6.0);
    EXPECT_GT(cut.findings.threshold_db, cut.findings.background_db);
    EXPECT_LT(cut.findings.threshold_db, cut.findings.speech_db);
}

// A level track that is loud everywhere but for the dips given, each (from ms, to ms, level).
LevelTrack track_with_dips(Millis length, std::vector<std::tuple<Millis, Millis, float>> dips) {
    LevelTrack t;
    t.length_ms = length;
    t.db.assign(static_cast<std::size_t>(length / kLevelFrameMs), -20.0f);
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
        const SpeechBlocks got =
            cut_long_blocks(c.blocks, track_with_dips(80'000, c.dips), c.max_ms, forced);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(forced.size(), got.size() - c.blocks.size());
    }
}

TEST(PauseDetector, MusicAloneIsReportedAsUnreliable) {
    testing::SpokenCorpus silent;
    silent.clean.sample_rate = 22050;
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
    forced.forced_cuts = 6;
    EXPECT_NE(unreliable_reason(forced, 10, 600), std::nullopt);

    PauseFindings close = sound;
    close.background_db = -25;
    EXPECT_NE(unreliable_reason(close, 10, 600), std::nullopt);
}

}  // namespace
}  // namespace marloft::audio
