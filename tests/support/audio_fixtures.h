// Audio made at test time: tones and silences of known lengths, written as WAV directly and
// converted by the real ffmpeg to other formats. Any thread (each call writes its own file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace marloft::testing {

// One stretch of the generated signal: a sine tone or digital silence.
struct Stretch {
    int milliseconds;
    bool tone;  // false: silence
};

struct Pcm {
    int sample_rate = 44100;
    int channels = 1;
    std::vector<std::int16_t> samples;  // interleaved
};

// A sine of `frequency` Hz at `amplitude` (0..1 of full scale) for tone stretches, zeros for
// silences, the same on every channel.
Pcm make_pcm(const std::vector<Stretch>& stretches, int sample_rate = 44100, int channels = 1,
             double frequency = 440.0, double amplitude = 0.5);

// Speech-like audio of `seconds`: voiced bursts of a few harmonics whose pitch and loudness
// change every syllable, with pauses, over a faint noise floor that differs between channels.
// Made from `seed`, so the same call gives the same samples; no stretch of it repeats elsewhere.
// The frames from `silent_from` to `silent_to` (seconds) are digital silence.
Pcm make_speech_like(double seconds, int sample_rate = 44100, int channels = 1, unsigned seed = 1,
                     double silent_from = 0, double silent_to = 0);

// Writes 16-bit PCM WAV.
void write_wav(const std::filesystem::path& path, const Pcm& pcm);

// Converts with the real ffmpeg (found on the search path); the format follows the extension.
// Extra arguments go before the output (e.g. {"-b:a", "128k"}). Throws when ffmpeg fails.
void convert_with_ffmpeg(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::vector<std::string>& extra = {});

// A two-minute lecture: nine seconds of sound, then a second of silence, twelve times. Long
// enough to pass a small transcription cap, with pauses where it can be cut.
std::vector<Stretch> lecture_stretches();

// make_pcm + write_wav (+ conversion when `path` is not .wav).
void make_audio_file(const std::filesystem::path& path, const std::vector<Stretch>& stretches,
                     int sample_rate = 44100, int channels = 1);

// ffprobe's view of a file: codec name of the first audio stream and the duration in seconds.
struct ProbeInfo {
    std::string codec;
    double duration = 0.0;
    int sample_rate = 0;
    int channels = 0;
};
ProbeInfo probe(const std::filesystem::path& path);

// The chapters ffprobe reads in a file (-show_chapters): times in seconds and titles, in order.
struct ProbedChapter {
    double start = 0;
    double end = 0;
    std::string title;
};
std::vector<ProbedChapter> probe_chapters(const std::filesystem::path& path);

}  // namespace marloft::testing
