// The silence scan on PCM in memory against ffmpeg's silencedetect run on the same samples: the
// reports must be the same, number for number, whatever the signal and the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/silence_scan.h"
#include "audio/speech.h"
#include "audio/tools.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace a = marloft::audio;
namespace t = marloft::testing;

namespace {

// A signal built piece by piece, the same on every channel unless a piece says otherwise.
class Signal {
  public:
    Signal(int rate, int channels) : rate_(rate), channels_(channels) {}

    // Speech-like sound: a sine whose loudness swells and fades, crossing zero all the time, so
    // single samples inside it are quiet.
    Signal& sound(int ms, double amplitude = 0.4) {
        const int n = frames(ms);
        for (int i = 0; i < n; ++i) {
            const double swell = 0.3 + 0.7 * std::abs(std::sin(i * 3.1 / rate_));
            const double x = amplitude * swell * std::sin(2 * std::numbers::pi * 180.0 * i / rate_);
            frame(static_cast<std::int16_t>(std::lround(x * 32767)));
        }
        return *this;
    }
    Signal& zeros(int ms) {
        for (int i = frames(ms); i > 0; --i) frame(0);
        return *this;
    }
    // Noise whose samples lie in [-peak, peak]: around the level, every sample is a coin toss.
    Signal& noise(int ms, int peak) {
        std::uniform_int_distribution<int> d(-peak, peak);
        for (int i = frames(ms); i > 0; --i)
            for (int c = 0; c < channels_; ++c)
                samples_.push_back(static_cast<std::int16_t>(d(rng_)));
        return *this;
    }
    // Sound in the last channel only, the others silent.
    Signal& sound_in_last_channel(int ms) {
        for (int i = frames(ms); i > 0; --i)
            for (int c = 0; c < channels_; ++c)
                samples_.push_back(c + 1 == channels_ ? static_cast<std::int16_t>(9000) : 0);
        return *this;
    }
    // One loud sample in channel `channel` of a frame, the rest silent.
    Signal& click(int channel) {
        for (int c = 0; c < channels_; ++c) samples_.push_back(c == channel ? 20000 : 0);
        return *this;
    }

    a::DecodedAudio audio() const {
        return a::DecodedAudio(rate_, channels_, a::PcmSamples(samples_.begin(), samples_.end()));
    }

  private:
    int frames(int ms) const { return static_cast<int>(static_cast<long>(ms) * rate_ / 1000); }
    void frame(std::int16_t v) {
        for (int c = 0; c < channels_; ++c) samples_.push_back(v);
    }

    int rate_;
    int channels_;
    std::vector<std::int16_t> samples_;
    std::mt19937 rng_{7};
};

struct Audio {
    std::string name;
    a::DecodedAudio audio;
};

std::vector<Audio> signals() {
    std::vector<Audio> out;
    out.push_back({"mono 16 kHz: pauses around the minimum, silent start and end", Signal(16000, 1)
                                                                                       .zeros(700)
                                                                                       .sound(900)
                                                                                       .zeros(499)
                                                                                       .sound(400)
                                                                                       .zeros(500)
                                                                                       .sound(1200)
                                                                                       .zeros(501)
                                                                                       .sound(300)
                                                                                       .zeros(2500)
                                                                                       .audio()});
    out.push_back({"stereo 44.1 kHz: one channel speaking is not a silence; clicks mid-frame",
                   Signal(44100, 2)
                       .sound(800)
                       .sound_in_last_channel(900)
                       .zeros(650)
                       .click(1)
                       .zeros(650)
                       .click(0)
                       .zeros(1300)
                       .sound(500)
                       .audio()});
    out.push_back(
        {"mono 48 kHz: noise at the level, never quiet, then quiet enough", Signal(48000, 1)
                                                                                .sound(500)
                                                                                .noise(1500, 582)
                                                                                .sound(300)
                                                                                .noise(1500, 581)
                                                                                .sound(300)
                                                                                .noise(1200, 180)
                                                                                .audio()});
    out.push_back({"three channels at 22.05 kHz, ending in sound",
                   Signal(22050, 3).sound(600).zeros(900).click(2).zeros(450).sound(700).audio()});
    out.push_back({"a lone frame of sound", Signal(8000, 1).sound(0).click(0).audio()});
    out.push_back({"nothing at all", Signal(44100, 2).audio()});
    return out;
}

struct Setting {
    double thresh;
    double min_pause;
};
const std::vector<Setting> kSettings = {
    {-35, 0.5}, {-20, 0.3},  {-50.5, 1.25}, {0, 0.45},        {-60, 0.05},
    {-35, 0.0}, {-35, 0.02}, {-42.25, 0.2}, {-35, 0.1234567}, {-35, 0.000123456},
};

}  // namespace

TEST(SilenceScan, ReportsWhatTheFilterReportsOnTheSameSamples) {
    a::_configurar_ffmpeg();
    std::size_t found = 0;  // so that agreeing on nothing cannot pass
    for (const auto& [name, audio] : signals()) {
        for (const auto& s : kSettings) {
            SCOPED_TRACE(name + " | noise " + std::to_string(s.thresh) + " dB, pause " +
                         std::to_string(s.min_pause) + " s");
            const auto rule = a::silence_rule(s.thresh, s.min_pause, audio.sample_rate());
            ASSERT_TRUE(rule.has_value());
            const a::SilenceReport ours = a::scan_silences(audio, *rule);
            const a::SilenceReport theirs = a::silencedetect_pcm(audio, s.thresh, s.min_pause);
            EXPECT_EQ(ours.silences, theirs.silences);
            EXPECT_EQ(ours.open_start, theirs.open_start);
            found += theirs.silences.size();
        }
    }
    EXPECT_GT(found, 100u);
}

// Decoded from a compressed file, silences are not digital zeros: the decoder's own noise and
// ringing lie around the level.
TEST(SilenceScan, EqualOnAudioDecodedFromMp3) {
    a::_configurar_ffmpeg();
    t::TempDir dir;
    const auto file = dir.path() / "lecture.mp3";
    t::make_audio_file(file, t::lecture_stretches(), 44100, 2);
    const auto audio = a::audio_carregado(file);
    for (const auto& s : std::vector<Setting>{{-35, 0.5}, {-70, 0.3}, {-90, 0.5}, {-35, 0.9}}) {
        SCOPED_TRACE(std::to_string(s.thresh) + " dB, " + std::to_string(s.min_pause) + " s");
        const a::SilenceReport ours =
            a::scan_silences(*audio, *a::silence_rule(s.thresh, s.min_pause, 44100));
        const a::SilenceReport theirs = a::silencedetect_pcm(*audio, s.thresh, s.min_pause);
        EXPECT_FALSE(theirs.silences.empty());
        EXPECT_EQ(ours.silences, theirs.silences);
        EXPECT_EQ(ours.open_start, theirs.open_start);
    }
}

// Settings whose reading by ffmpeg the scan does not follow are left to ffmpeg; the ones it
// follows are read as ffmpeg reads them (the level truncated, the pause to the microsecond).
TEST(SilenceScan, RuleFromTheSettings) {
    struct Case {
        double thresh, min_pause;
        int rate;
        std::optional<std::int16_t> noise;
        std::int64_t min_frames;
    };
    const std::vector<Case> cases = {
        {-35, 0.5, 44100, 582, 22050},             // 0.017783 * 32767 = 582.7
        {0, 1, 8000, 32767, 8000},                 // every sample but full scale is silent
        {-20, 0.3, 48000, 3276, 14400},            // 0.1 * 32767, truncated
        {-35, 0.0000105, 44100, std::nullopt, 0},  // "1.05e-05": left to ffmpeg
        {-35, 0.00015, 44100, 582, 7},             // 150 us = 6.6 frames, rounded
        {-35, 0.1234567, 16000, 582, 1975},        // printed "0.123457": 123457 us = 1975.3 frames
        {3, 0.5, 44100, std::nullopt, 0},          // above full scale
        {-35, -0.5, 44100, std::nullopt, 0},       // a negative pause: ffmpeg refuses it
        {-35, 2e6, 44100, std::nullopt, 0},        // "2e+06"
        {NAN, 0.5, 44100, std::nullopt, 0},
        {-35, INFINITY, 44100, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.thresh) + " dB, " + std::to_string(c.min_pause) + " s");
        const auto rule = a::silence_rule(c.thresh, c.min_pause, c.rate);
        ASSERT_EQ(rule.has_value(), c.noise.has_value());
        if (!rule) continue;
        EXPECT_EQ(rule->noise, *c.noise);
        EXPECT_EQ(rule->min_frames, c.min_frames);
    }
}
