// The outline of a recording that the subtitle editor draws under a cue: the loudness of every
// short step of the file and its silences, made in one pass of ffmpeg that hands over mono PCM at
// a low rate, folded as it arrives, so that an hour costs a few hundred kilobytes of memory
// rather than the decoded file. Any thread; several calls may run at once.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "audio/speech.h"

namespace marloft::audio {

// Seconds a bar of the outline stands for: a cue's neighbourhood of a dozen seconds is a few
// hundred bars, as many as a page's canvas shows, and an hour is 72,000 numbers.
inline constexpr double kOutlineStep = 0.05;
// The rate ffmpeg hands the samples over at: enough to see speech come and go.
inline constexpr int kOutlineRate = 8000;

struct Outline {
    double duration = 0;       // seconds of audio read
    std::vector<double> bars;  // the loudest sample of each kOutlineStep, 0 to 1, in order
    Silences silences;         // stretches of kCueDivisionPause or more below the level
};

// Folds mono 16-bit samples into an outline, block by block as they come.
class OutlineBuilder {
  public:
    // `threshold_db`: the level below which a stretch is silence (the detection's default).
    explicit OutlineBuilder(int rate = kOutlineRate,
                            double threshold_db = kDefaultSilenceThreshold);
    // Raw little-endian bytes; a block may end inside a sample.
    void add_bytes(std::string_view bytes);
    void add_sample(int sample);
    Outline finish();

  private:
    void end_window();

    int rate_;
    int per_bar_;
    int per_window_;
    int level_;  // a sample at or above this, in absolute value, is sound
    long long frames_ = 0;
    int bar_peak_ = 0, bar_count_ = 0;
    int window_peak_ = 0, window_count_ = 0;
    long long quiet_from_ = -1;  // the first frame of the silence under way, or -1
    bool carry_ = false;
    unsigned char carried_ = 0;
    Outline out_;
};

// The outline of the first audio stream of the uploaded file at `path`. Throws AudioError:
// ffmpeg missing or failing to start ("Não foi possível executar o ffmpeg: ..."), a format the
// upload rules refuse (kUnacceptedFormat), or a file it cannot decode ("Não foi possível ler o
// áudio do arquivo (...)"); util::Cancelled when the calling thread's job is cancelled.
Outline outline_of(const std::filesystem::path& path);

}  // namespace marloft::audio
