// Where the split at pauses cuts, against speech with an exact timeline: the fixed -35 dB level
// and the automatic detector side by side, on every recording condition (support/speech_corpus.h),
// as WAV and as 64 kb/s MP3, with the page's default settings and with a target of 15 s and a
// maximum of 30 s. Prints one table row a condition, format, settings and method.
//
// Usage: bench_pause_quality [MINUTES] [SEED] [MUSIC] [other]   (default 26 minutes, seed 7)
// MUSIC, any audio file, is the bed of the music condition instead of the generated one ("" for
// the generated one); "other" reads with other voices and speeds than the tests do.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/assembly.h"
#include "audio/pause_detector.h"
#include "audio/speech.h"
#include "support/speech_corpus.h"
#include "support/temp_dir.h"

using namespace marloft;
using testing::Condition;

namespace {

struct Settings {
    const char* name;
    double target, min, max, pause;
};

void row(const char* condition, const char* format, const Settings& s, const char* method,
         const testing::CutJudgement& j, int long_pauses, const audio::PauseFindings* f) {
    std::printf("| %-28s | %-3s | %-9s | %-5s | %5d | %5d | %5.1f%% | %6.2f%% | %5.1f%% |",
                condition, format, s.name, method, j.clips, j.cut_points,
                j.cut_points ? 100.0 * j.inside / j.cut_points : 0.0, 100.0 * j.speech_lost,
                long_pauses ? 100.0 * j.pauses_used / long_pauses : 0.0);
    if (f)
        std::printf(" %.0f / %.0f / %.0f dB, %d pauses, %d forced |", f->background_db,
                    f->threshold_db, f->speech_db, f->pauses, f->forced_cuts);
    else
        std::printf(" |");
    std::printf("\n");
    if (std::getenv("MARLOFT_BENCH_WHERE") && !j.where.empty())
        std::printf("    %s\n", j.where.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 26;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 7;
    const char* music = argc > 3 && *argv[3] ? argv[3] : nullptr;
    // Other readers than the tests', at other speeds: what the detector must hold on too.
    const bool other_readers = argc > 4 && std::string(argv[4]) == "other";
    testing::TempDir dir;
    const testing::SpokenCorpus corpus = testing::speak([&] {
        testing::CorpusPlan plan = testing::default_corpus_plan(minutes * 60 * 0.8, seed);
        if (other_readers)
            plan.readers = {{"pt", 190, 40},
                            {"en-us+f2", 135, 75},
                            {"pt-br+m7", 175, 30},
                            {"en-gb-scotland", 150, 55}};
        return plan;
    }());
    int long_pauses = 0;
    for (const auto& [s, e] : corpus.pauses) long_pauses += e - s >= 0.5;
    std::printf("%zu sentences, %zu pauses (%d of 0.5 s or more), speech RMS %.1f dBFS\n\n",
                corpus.spoken.size(), corpus.pauses.size(), long_pauses, corpus.speech_rms_db);
    std::printf(
        "| condition | fmt | settings | method | clips | cuts | inside | speech lost | "
        "long pauses used | findings |\n|---|---|---|---|---|---|---|---|---|---|\n");
    const Settings settings[] = {{"60/4/600", 60, 4, 600, 0.5}, {"15/4/30", 15, 4, 30, 0.5}};
    for (const Condition condition : testing::kAllConditions) {
        const auto wav = dir.path() / "take.wav";
        if (music && condition == Condition::music) {
            const auto bed = dir.path() / "bed.wav";
            testing::convert_with_ffmpeg(
                music, bed, {"-ac", "1", "-ar", std::to_string(corpus.clean.sample_rate)});
            const audio::ProbedAudio decoded = audio::decode_with_duration(bed);
            testing::Pcm pcm;
            pcm.sample_rate = decoded.audio->sample_rate();
            pcm.samples.assign(decoded.audio->samples().begin(), decoded.audio->samples().end());
            testing::write_wav(wav, testing::record_over(corpus, pcm, 18));
        } else {
            testing::write_wav(wav, testing::record(corpus, condition, seed + 1));
        }
        const auto mp3 = dir.path() / "take.mp3";
        testing::convert_with_ffmpeg(wav, mp3, {"-ar", "44100", "-ac", "2", "-b:a", "64k"});
        for (const auto& [format, file] : {std::pair{"wav", wav}, std::pair{"mp3", mp3}}) {
            const audio::ProbedAudio decoded = audio::decode_with_duration(file);
            for (const Settings& s : settings) {
                const auto fixed = audio::detect_speech_in_pcm(*decoded.audio, s.pause,
                                                               std::nullopt, decoded.duration);
                const audio::Clips old =
                    audio::_montar_clips(fixed.blocks, s.min, s.max, false, s.target);
                const std::string name = testing::condition_name(condition);
                row(name.c_str(), format, s, "-35", testing::judge(old, corpus, decoded.duration),
                    long_pauses, nullptr);
                const audio::DetectedCut cut = audio::split_at_detected_pauses(
                    *decoded.audio, decoded.duration, s.pause, s.min, s.max, false, s.target);
                row(name.c_str(), format, s, "auto",
                    testing::judge(cut.clips, corpus, decoded.duration), long_pauses,
                    &cut.findings);
            }
        }
    }
}
