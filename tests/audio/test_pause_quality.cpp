// Where the automatic pause detector cuts, on speech with an exact timeline recorded the ways
// real recordings sound, as WAV and as 64 kb/s MP3. Slow beside the unit tests (the speech is read
// by espeak-ng and encoded by ffmpeg), so it carries the label "quality" of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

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

}  // namespace
}  // namespace marloft::audio
