// Speech with an exact timeline, for judging where cuts fall: sentences read by espeak-ng
// (Portuguese and English voices), each trimmed to its first and last audible sample and joined
// with pauses of known length, then mixed the way real recordings sound: pink noise at a chosen
// signal-to-noise ratio, mains hum with its harmonics and hiss, a low gain, a music bed. Every
// choice comes from a seed. Any thread (each call works on its own values and files).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audio/clip.h"
#include "support/audio_fixtures.h"

namespace marloft::testing {

// What espeak-ng reads and how: a voice name, words a minute and pitch.
struct Reader {
    std::string voice;
    int speed = 160;
    int pitch = 50;
};

struct CorpusPlan {
    std::vector<std::string> sentences;
    std::vector<Reader> readers;
    double seconds = 180;  // stop once the speech reaches this length
    double shortest_pause = 0.15;
    double longest_pause = 2.5;
    double lead = 0.8;  // silence before the first sentence and after the last
    unsigned seed = 1;
};

// The Portuguese and English sentences and the four readers used by default.
CorpusPlan default_corpus_plan(double seconds, unsigned seed);

struct SpokenCorpus {
    Pcm clean;                                      // mono, espeak-ng's own rate
    std::vector<std::pair<double, double>> spoken;  // each sentence's interval, in seconds
    std::vector<std::pair<double, double>> pauses;  // the gaps between sentences
    double speech_rms_db = 0;                       // RMS over the sentences, dBFS
};

// Reads the plan's sentences (each reader in turn). The result is kept in the temp folder, so
// that the next process asking for the same plan reads it back instead of speaking again.
SpokenCorpus speak(const CorpusPlan& plan);

// How a recording sounds.
enum class Condition { clean, pink30, pink20, pink15, pink10, hum, quiet, music };
std::string condition_name(Condition condition);
inline const std::vector<Condition> kAllConditions = {
    Condition::clean,  Condition::pink30, Condition::pink20, Condition::pink15,
    Condition::pink10, Condition::hum,    Condition::quiet,  Condition::music};

// The corpus as recorded in `condition`: the music bed 18 dB under the speech, the noise at the
// named SNR against the speech's RMS, the quiet one peaking at -30 dBFS.
Pcm record(const SpokenCorpus& corpus, Condition condition, unsigned seed);

// The corpus over a bed of other sound (mono, at the corpus's rate, repeated to its length)
// `under_db` below the speech's RMS.
Pcm record_over(const SpokenCorpus& corpus, const Pcm& bed, double under_db);

// Where a set of clips cuts, against the truth.
struct CutJudgement {
    int clips = 0;
    int cut_points = 0;      // clip edges other than the file's own start and end
    int inside = 0;          // of those, more than `tolerance` inside a sentence
    std::string where;       // those points and their sentences, for a failure's message
    double speech_lost = 0;  // share of sentence time outside every clip
    int pauses_used = 0;     // gaps between sentences holding at least one cut point
};
CutJudgement judge(const audio::Clips& clips, const SpokenCorpus& corpus, double duration,
                   double tolerance = 0.050);

}  // namespace marloft::testing
