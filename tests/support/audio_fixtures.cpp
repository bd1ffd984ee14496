// Audio made at test time. See audio_fixtures.h.
#include "support/audio_fixtures.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "util/json_text.h"
#include "util/launcher.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace marloft::testing {
namespace {

// Low byte first, as WAV requires, whatever the byte order of the machine: 0x1234 is written as 34
// 12.
void put16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}
// Low byte first again: 44100 is 0xAC44 and goes out as 44 AC 00 00.
void put32(std::ofstream& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.write(b, 4);
}

}  // namespace

Pcm make_pcm(const std::vector<Stretch>& stretches, int sample_rate, int channels, double frequency,
             double amplitude) {
    Pcm pcm{sample_rate, channels, {}};
    // Counts frames across all stretches, silences included, so a tone after a pause has the phase
    // it would have had without the pause.
    std::int64_t frame = 0;
    for (const auto& s : stretches) {
        // Widened before multiplying, since 60000 ms at 44100 Hz already passes the range of a
        // 32-bit int. The division rounds down for each stretch separately: 1 ms at 44100 Hz is 44
        // frames.
        const std::int64_t frames = static_cast<std::int64_t>(s.milliseconds) * sample_rate / 1000;
        for (std::int64_t i = 0; i < frames; ++i, ++frame) {
            double v = 0.0;
            if (s.tone)
                v = amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                         static_cast<double>(frame) / sample_rate);
            // Scaling by 32767 keeps an amplitude of up to 1 inside int16_t in both directions.
            const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
            for (int c = 0; c < channels; ++c) pcm.samples.push_back(sample);
        }
    }
    return pcm;
}

Pcm make_speech_like(double seconds, int sample_rate, int channels, unsigned seed,
                     double silent_from, double silent_to) {
    // A small linear congruential generator: the same numbers on every system and library.
    std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 fit a double exactly, giving a value from 0 up to but not
    // including 1.
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
    };
    Pcm pcm{sample_rate, channels, {}};
    const auto frames = static_cast<std::size_t>(seconds * sample_rate);
    pcm.samples.reserve(frames * static_cast<std::size_t>(channels));
    constexpr double kTwoPi = 2 * std::numbers::pi;
    double pitch = 150, loudness = 0, phase = 0;
    // Starting at 0 makes the first frame draw a syllable, replacing the initial pitch and
    // loudness before they are used.
    std::size_t syllable_left = 0, syllable_length = 1;
    for (std::size_t f = 0; f < frames; ++f) {
        if (syllable_left == 0) {
            // 80 to 300 ms per syllable; one in five is a pause.
            syllable_length = static_cast<std::size_t>((0.08 + 0.22 * uniform()) * sample_rate);
            syllable_left = syllable_length;
            // Length, pitch and loudness are drawn in this order. Adding, removing or moving a
            // draw shifts the sequence and changes every later sample for the same seed. The pitch
            // falls between 90 and 250 Hz.
            pitch = 90 + 160 * uniform();
            loudness = uniform() < 0.2 ? 0.0 : 0.1 + 0.4 * uniform();
        }
        const double t = 1.0 - static_cast<double>(syllable_left) / syllable_length;
        // Half a sine arch over the syllable: it starts at zero and returns almost to zero, so
        // changes of pitch and loudness between syllables make no click.
        const double envelope = loudness * std::sin(std::numbers::pi * t);
        --syllable_left;
        // The phase is accumulated instead of computed from the frame number, so a new pitch
        // carries on from the current point of the wave. Wrapping by a full turn changes nothing
        // for the harmonics, whose multiples are whole numbers.
        phase += kTwoPi * pitch / sample_rate;
        if (phase > kTwoPi) phase -= kTwoPi;
        double voiced = 0;
        // The weights 1, 1/2, 1/3, 1/4 and 1/5 add up to about 2.28. With the highest loudness of
        // 0.5 and the factor 0.5 below, the peak stays under 0.58 of full scale, so nothing
        // overflows int16_t.
        for (int h = 1; h <= 5; ++h) voiced += std::sin(h * phase) / h;
        const double second = static_cast<double>(f) / sample_rate;
        // The end is exclusive, so the default 0 to 0 silences no frame.
        const bool silent = second >= silent_from && second < silent_to;
        for (int c = 0; c < channels; ++c) {
            // Drawn once per channel, and in silent frames too: the generator then advances
            // equally, and the samples outside the silence are the same whatever range is
            // silenced.
            const double noise = (uniform() - 0.5) * 0.006;  // about -50 dBFS
            const double v = silent ? 0.0 : envelope * voiced * 0.5 + noise;
            pcm.samples.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0)));
        }
    }
    return pcm;
}

void write_wav(const std::filesystem::path& path, const Pcm& pcm) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // samples already counts every channel, so only the two bytes per sample are multiplied in.
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(pcm.samples.size() * 2);
    out.write("RIFF", 4);
    // The 36 bytes besides the data are "WAVE" (4), the fmt chunk with its header (24) and the
    // data chunk's header (8).
    put32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(pcm.channels));
    put32(out, static_cast<std::uint32_t>(pcm.sample_rate));
    // Bytes per second: 44100 Hz in stereo gives 176400. The next field is the size of one frame,
    // 4 bytes in that case.
    put32(out, static_cast<std::uint32_t>(pcm.sample_rate * pcm.channels * 2));
    put16(out, static_cast<std::uint16_t>(pcm.channels * 2));
    put16(out, 16);
    out.write("data", 4);
    put32(out, data_bytes);
    out.write(reinterpret_cast<const char*>(pcm.samples.data()), data_bytes);
    // A stream's failure state persists, so this one check also covers the header writes above.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void convert_with_ffmpeg(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostats", "-loglevel",
                                     "error",  "-y",           "-i",       source.string()};
    // After -i and before the target, where ffmpeg takes options as belonging to the output.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(target.string());
    const auto r = util::run_captured(argv);
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

std::vector<Stretch> lecture_stretches() {
    std::vector<Stretch> stretches;
    for (int i = 0; i < 12; ++i) stretches.insert(stretches.end(), {{9000, true}, {1000, false}});
    return stretches;
}

void make_audio_file(const std::filesystem::path& path, const std::vector<Stretch>& stretches,
                     int sample_rate, int channels) {
    const Pcm pcm = make_pcm(stretches, sample_rate, channels);
    // The comparison is exact: a name ending in ".WAV" goes through ffmpeg.
    if (path.extension() == ".wav") {
        write_wav(path, pcm);
        return;
    }
    // Keeps the full target name, so a.mp3 and a.m4a in one folder get different intermediate
    // files.
    const auto wav = path.parent_path() / (path.filename().string() + ".src.wav");
    write_wav(wav, pcm);
    convert_with_ffmpeg(wav, path);
    std::filesystem::remove(wav);
}

ProbeInfo probe(const std::filesystem::path& path) {
    const auto r =
        util::run_captured({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=codec_name,sample_rate,channels:format=duration", "-of",
                            "default=noprint_wrappers=1", path.string()},
                           true);
    if (r.exit_code != 0) throw std::runtime_error("ffprobe failed on " + path.string());
    ProbeInfo info;
    // ffprobe prints one key=value per line. A key that is absent leaves the field's default, and
    // a number that does not parse becomes 0.
    for (const auto& line : util::split_lines(r.out)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") info.codec = value;
        if (key == "duration") info.duration = util::parse_double(value).value_or(0.0);
        if (key == "sample_rate")
            info.sample_rate = static_cast<int>(util::parse_integer(value).value_or(0));
        if (key == "channels")
            info.channels = static_cast<int>(util::parse_integer(value).value_or(0));
    }
    return info;
}

std::vector<ProbedChapter> probe_chapters(const std::filesystem::path& path) {
    const auto r = util::run_captured(
        {"ffprobe", "-v", "error", "-show_chapters", "-of", "json", path.string()}, true);
    if (r.exit_code != 0) throw std::runtime_error("ffprobe failed on " + path.string());
    std::vector<ProbedChapter> chapters;
    for (const auto& c : util::Json::parse(r.out).value("chapters", util::Json::array())) {
        // ffprobe's JSON gives these times as strings. A missing or unreadable one becomes -1,
        // which cannot be mistaken for a chapter starting at 0.
        const auto seconds = [&](const char* key) {
            return util::parse_double(c.value(key, "")).value_or(-1.0);
        };
        chapters.push_back({seconds("start_time"), seconds("end_time"),
                            c.value("tags", util::Json::object()).value("title", "")});
    }
    return chapters;
}

}  // namespace marloft::testing
