// Decoded audio in memory: slicing, fades, joining, envelopes, and the WAV side of the export.
// No child process runs here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "audio/clip_audio.h"
#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"

// Clips written {start, end} leave the text empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace a = marloft::audio;
namespace fs = std::filesystem;
using a::Clip;
using a::DecodedAudio;
using marloft::testing::read_file;
using marloft::testing::TempDir;
using marloft::testing::write_file;

namespace {

using Samples = a::PcmSamples;

// Mono audio whose sample i is `f(i)`.
template <class F>
DecodedAudio mono(int rate, std::size_t n, F f) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(f(i));
    return DecodedAudio(rate, 1, std::move(s));
}

DecodedAudio constant(int rate, int channels, std::size_t frames, std::int16_t value) {
    return DecodedAudio(rate, channels, Samples(frames * channels, value));
}

struct WavFile {
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0, riff_size = 0;
    Samples samples;
};

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Reads a WAV written by the engine, checking that its chunk sizes add up to the file's size.
WavFile read_wav(const fs::path& path) {
    const std::string b = read_file(path);
    WavFile w;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    w.riff_size = le32(b, 4);
    EXPECT_EQ(w.riff_size + 8, b.size());
    const std::uint32_t fmt_size = le32(b, 16);
    w.format = le16(b, 20);
    w.channels = le16(b, 22);
    w.rate = le32(b, 24);
    w.bits = le16(b, 34);
    const std::size_t data = 20 + fmt_size;
    EXPECT_EQ(b.substr(data, 4), "data");
    const std::uint32_t data_size = le32(b, data + 4);
    EXPECT_EQ(data + 8 + data_size, b.size());
    w.samples.resize(data_size / 2);
    std::memcpy(w.samples.data(), b.data() + data + 8, w.samples.size() * 2);
    return w;
}

Samples as_vector(std::span<const std::int16_t> s) {
    return Samples(s.begin(), s.end());
}

// ---- the value itself ----------------------------------------------------------------------

TEST(DecodedAudio, RefusesMalformedValues) {
    EXPECT_THROW(DecodedAudio(0, 1, {}), std::invalid_argument);
    EXPECT_THROW(DecodedAudio(44100, 0, {}), std::invalid_argument);
    EXPECT_THROW(DecodedAudio(44100, 2, Samples(3)), std::invalid_argument);
}

TEST(DecodedAudio, LengthInWholeMillisecondsRoundedUp) {
    const struct {
        int rate;
        std::size_t frames;
        a::Millis ms;
    } cases[] = {{44100, 0, 0},        {44100, 1, 1},      {44100, 44100, 1000},
                 {44100, 44101, 1001}, {8000, 7999, 1000}, {1000, 7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
        EXPECT_EQ(constant(c.rate, 2, c.frames, 0).length_ms(), c.ms);
    }
}

TEST(DecodedAudio, SlicesAreCutToTheAudioThatExists) {
    const auto audio = mono(1000, 10, [](std::size_t i) { return i + 1; });  // 1 sample per ms
    const struct {
        a::Millis from, to;
        Samples expected;
    } cases[] = {
        {2, 5, {3, 4, 5}},
        {-100, 3, {1, 2, 3}},
        {8, 1'000'000'000'000LL, {9, 10}},
        {10, 20, {}},
        {5, 5, {}},
        {6, 2, {}},
        {std::numeric_limits<a::Millis>::min(),
         std::numeric_limits<a::Millis>::max(),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        EXPECT_EQ(audio.slice(c.from, c.to).samples(), c.expected);
    }
}

TEST(DecodedAudio, AdjacentSlicesTileTheAudio) {
    // At 44.1 kHz a millisecond is not a whole number of frames: adjacent slices must still
    // neither drop nor repeat a frame, and the last one reaches the final partial millisecond.
    const auto audio = DecodedAudio(44100, 2, [] {
        Samples s(2 * 44123);
        std::iota(s.begin(), s.end(), std::int16_t{-30000});
        return s;
    }());
    std::vector<DecodedAudio> pieces;
    const a::Millis cuts[] = {0, 1, 333, 334, 700, audio.length_ms()};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i)
        pieces.push_back(audio.slice(cuts[i], cuts[i + 1]));
    Samples joined;
    for (const auto& p : pieces)
        joined.insert(joined.end(), p.samples().begin(), p.samples().end());
    EXPECT_EQ(joined, audio.samples());
    EXPECT_EQ(pieces.front().frames(), 44u);  // floor(1 ms * 44.1)
}

TEST(DecodedAudio, FadesRiseFromAndFallToSilence) {
    // 100 frames of a constant at 1000 Hz: a 10 ms fade covers exactly 10 frames.
    const auto audio = constant(1000, 2, 100, 10000);
    const auto in = audio.fade_in(10);
    const auto out = audio.fade_out(10);
    for (std::size_t f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        const auto rising = static_cast<std::int16_t>(10000 * static_cast<int>(f) / 10);
        const auto falling = static_cast<std::int16_t>(10000 * static_cast<int>(9 - f) / 10);
        EXPECT_EQ(in.samples()[2 * f], rising);
        EXPECT_EQ(in.samples()[2 * f + 1], rising);  // every channel of the frame alike
        EXPECT_EQ(out.samples()[2 * (90 + f)], falling);
        EXPECT_EQ(out.samples()[2 * (90 + f) + 1], falling);
    }
    EXPECT_EQ(in.samples()[0], 0);
    EXPECT_EQ(out.samples().back(), 0);
    // The rest is unchanged, and the source is untouched.
    EXPECT_EQ(Samples(in.samples().begin() + 20, in.samples().end()), Samples(180, 10000));
    EXPECT_EQ(Samples(out.samples().begin(), out.samples().end() - 20), Samples(180, 10000));
    EXPECT_EQ(audio.samples(), Samples(200, 10000));
}

TEST(DecodedAudio, FadeLengthsAtTheEdges) {
    const auto audio = mono(1000, 5, [](std::size_t i) { return i % 2 ? -8000 : 8000; });
    EXPECT_EQ(audio.fade_in(0).samples(), audio.samples());
    EXPECT_EQ(audio.fade_out(-3).samples(), audio.samples());
    // Longer than the audio: all of it is faded, nothing is read past the end.
    EXPECT_EQ(audio.fade_in(1000).samples(), (Samples{0, -1600, 3200, -4800, 6400}));
    EXPECT_EQ(audio.fade_out(1000).samples(), (Samples{6400, -4800, 3200, -1600, 0}));
    // Full-scale negative samples do not overflow.
    EXPECT_EQ(mono(1000, 2, [](auto) { return -32768; }).fade_out(2).samples(),
              (Samples{-16384, 0}));
}

// ---- envelope -------------------------------------------------------------------------------

TEST(Waveform, WorkedExample) {
    const DecodedAudio audio(1000, 1, {100, -200, 300, -32768, 5, 6, 7});
    EXPECT_EQ(a::waveform(audio, Clip{0, 1}, 3),
              (std::vector<double>{0.006103515625, 1.0, 0.00018310546875}));
}

TEST(Waveform, RunsAndBars) {
    // Sample i is (i + 1) * 100, except where a case overrides it.
    const auto ramp = [](std::size_t n) {
        return mono(1000, n, [](std::size_t i) { return static_cast<int>((i + 1) * 100); });
    };
    {
        SCOPED_TRACE("50 samples, 40 bars: one sample each, the last ten not looked at");
        const auto made = ramp(50);
        Samples s(made.samples().begin(), made.samples().end());
        std::fill(s.begin() + 40, s.end(), std::int16_t{32767});
        const auto bars = a::waveform(DecodedAudio(1000, 1, s), Clip{0, 1}, 40);
        ASSERT_EQ(bars.size(), 40u);
        for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(bars[i], (i + 1) * 100 / 32768.0) << i;
    }
    {
        SCOPED_TRACE("10 samples, 40 bars: bars 10 to 39 are 0");
        const auto bars = a::waveform(ramp(10), Clip{0, 1}, 40);
        ASSERT_EQ(bars.size(), 40u);
        EXPECT_EQ(bars[9], 1000 / 32768.0);
        for (std::size_t i = 10; i < 40; ++i) EXPECT_EQ(bars[i], 0.0) << i;
    }
    {
        SCOPED_TRACE("stereo: channels are not told apart");
        const DecodedAudio st(1000, 2, {1, -400, 2, 300, 0, 0, 0, 0});
        // Two samples per bar: the left and right samples of one frame each.
        EXPECT_EQ(a::waveform(st, Clip{0, 1}, 4),
                  (std::vector<double>{400 / 32768.0, 300 / 32768.0, 0.0, 0.0}));
    }
    {
        SCOPED_TRACE("default of 60 bars");
        EXPECT_EQ(a::waveform(ramp(120), Clip{0, 1}).size(), 60u);
    }
}

TEST(Waveform, PeakFoundAnywhereInLongRuns) {
    // One bar over a run of n samples of small noise, with one extreme sample at position p:
    // wherever it sits (first, inside the wide lanes, in the remainder), the bar finds it.
    for (const std::size_t n : {31u, 32u, 33u, 64u, 95u, 1000u}) {
        for (const std::size_t p : {std::size_t{0}, n / 2, n - 1}) {
            for (const int extreme : {-32768, -20000, 12345, 32767}) {
                SCOPED_TRACE(std::to_string(n) + " samples, " + std::to_string(extreme) + " at " +
                             std::to_string(p));
                Samples s(n);
                for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 7) - 3;
                s[p] = static_cast<std::int16_t>(extreme);
                const auto bars = a::waveform(DecodedAudio(1000, 1, s), Clip{0, 10}, 1);
                EXPECT_EQ(bars, std::vector<double>{std::abs(extreme) / 32768.0});
            }
        }
    }
}

TEST(Waveform, ClipBoundsAgainstTheAudio) {
    // 1 sample per ms: sample i is i + 1.
    const auto audio = mono(1000, 10, [](std::size_t i) { return (i + 1) * 1000; });
    const auto bars = [&](double start, double end) { return a::waveform(audio, {start, end}, 2); };
    const std::vector<double> zeros = {0.0, 0.0};
    EXPECT_EQ(bars(0.010, 0.020), zeros);  // starts at the end
    EXPECT_EQ(bars(0.5, 1.0), zeros);      // wholly past the end
    EXPECT_EQ(bars(-1.0, 0.0), zeros);     // ends at 0
    EXPECT_EQ(bars(0.005, 0.003), zeros);  // end before start
    // A negative start counts from 0; an end past the audio stops at its end.
    EXPECT_EQ(bars(-5.0, 0.004), (std::vector<double>{2000 / 32768.0, 4000 / 32768.0}));
    EXPECT_EQ(bars(0.006, 99.0), (std::vector<double>{8000 / 32768.0, 10000 / 32768.0}));
    // Milliseconds are truncated toward zero: 0.0069 s is 6 ms.
    EXPECT_EQ(bars(0.0069, 0.0081), (std::vector<double>{7000 / 32768.0, 8000 / 32768.0}));
    EXPECT_TRUE(a::waveform(audio, {0, 1}, 0).empty());
}

TEST(FitToAudio, TheDecodedAudioIsTheTruth) {
    // 2.5 s at 8 kHz: 2500 ms.
    const DecodedAudio audio = constant(8000, 2, 20000, 100);
    const struct {
        const char* what;
        Clip clip;
        std::optional<Clip> fitted;  // nullopt: left out
    } cases[] = {
        {"inside, kept as is", {0.5, 1.25, "um"}, Clip{0.5, 1.25, "um"}},
        {"ends exactly at the end", {2.0, 2.5, ""}, Clip{2.0, 2.5, ""}},
        {"ends past the end: cut there", {2.0, 10.0, "dois"}, Clip{2.0, 2.5, "dois"}},
        {"negative start: from 0", {-1.0, 1.0, ""}, Clip{0.0, 1.0, ""}},
        {"starts at the end", {2.5, 4.0, ""}, std::nullopt},
        {"starts past the end", {6.0, 8.0, "três"}, std::nullopt},
        {"zero length", {1.0, 1.0, ""}, std::nullopt},
        {"under a millisecond", {1.0, 1.0009, ""}, std::nullopt},
        {"two milliseconds", {1.0, 1.002, ""}, Clip{1.0, 1.002, ""}},
        // 1.001 s is 1000.999... ms, truncated to 1000: nothing to play.
        {"one millisecond that truncates to none", {1.0, 1.001, ""}, std::nullopt},
        {"ends before it starts", {2.0, 1.0, ""}, std::nullopt},
        {"ends at 0", {-2.0, 0.0, ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto fitted = a::fit_to_audio({c.clip}, audio);
        if (c.fitted) {
            ASSERT_EQ(fitted.size(), 1u) << c.what;
            EXPECT_EQ(fitted[0], *c.fitted) << c.what;
        } else {
            EXPECT_TRUE(fitted.empty()) << c.what;
        }
    }
    // A partial last millisecond counts: 2.5005 s of audio is 2501 ms long.
    const DecodedAudio odd = constant(2000, 1, 5001, 1);
    EXPECT_EQ(a::fit_to_audio({{2.0, 3.0}}, odd), (a::Clips{{2.0, 2.501}}));
    // Order and the clips between are kept.
    EXPECT_EQ(a::fit_to_audio({{0, 1, "a"}, {1, 1}, {1, 2, "b"}, {3, 4, "c"}}, audio),
              (a::Clips{{0, 1, "a"}, {1, 2, "b"}}));
}

TEST(ClipTimes, SecondsToMilliseconds) {
    EXPECT_EQ(a::seconds_to_ms(1.001), 1000);  // the product 1000.9999999999999, truncated
    EXPECT_EQ(a::seconds_to_ms(-0.0015), -1);  // toward zero
    EXPECT_EQ(a::seconds_to_ms(1e300), std::numeric_limits<a::Millis>::max());
    EXPECT_THROW(a::waveform(DecodedAudio(1000, 1, {1}), {std::nan(""), 1}, 2), a::AudioError);
}

// ---- the WAV side of the export ------------------------------------------------------------

TEST(Export, WavHoldsExactlyTheSlice) {
    TempDir dir;
    const auto audio = DecodedAudio(44100, 2, [] {
        Samples s(2 * 44100);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i * 7919);
        return s;
    }());
    const Clip clip{0.2505, 0.75};
    const auto file = dir / "trecho.wav";
    EXPECT_EQ(a::exportar(audio, clip, file, "wav", "192k", 0), file);
    const WavFile w = read_wav(file);
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.samples, as_vector(audio.span_ms(250, 750)));
}

TEST(Export, AnythingButLowercaseMp3IsWav) {
    TempDir dir;
    const auto audio = constant(8000, 1, 800, 1234);
    for (const char* fmt : {"wav", "MP3", "Mp3", "ogg", "", "mp3 "}) {
        SCOPED_TRACE(fmt);
        const auto file = dir / "out.bin";
        a::exportar(audio, {0, 0.1}, file, fmt, "not a bitrate", 0);
        EXPECT_EQ(read_wav(file).samples, Samples(800, 1234));
    }
}

TEST(Export, FadesAreHalfTheClipAtMost) {
    TempDir dir;
    const auto audio = constant(44100, 1, 44100, 10000);
    const auto exported = [&](double start, double end, std::optional<a::Millis> fade) {
        a::exportar(audio, {start, end}, dir / "f.wav", "wav", "192k", fade);
        return read_wav(dir / "f.wav").samples;
    };
    // Frames below the constant at the start and at the end.
    const auto faded_ends = [](const Samples& s) {
        std::size_t head = 0, tail = 0;
        while (head < s.size() && s[head] < 10000) ++head;
        while (tail < s.size() && s[s.size() - 1 - tail] < 10000) ++tail;
        return std::pair{head, tail};
    };
    {
        SCOPED_TRACE("30 ms with a fade of 20: 15 ms (661 frames) at each end");
        const Samples s = exported(0.1, 0.13, 20);
        ASSERT_EQ(s.size(), 1323u);
        EXPECT_EQ(faded_ends(s), (std::pair<std::size_t, std::size_t>(661, 661)));
        EXPECT_EQ(s[661], 10000);  // the one frame between the fades is untouched
    }
    {
        SCOPED_TRACE("300 ms with a fade of 200: 150 ms (6615 frames) each, meeting in the middle");
        const Samples s = exported(0.1, 0.4, 200);
        ASSERT_EQ(s.size(), 13230u);
        EXPECT_EQ(s.front(), 0);
        EXPECT_EQ(s.back(), 0);
        // Each half is one fade alone: the two middle frames sit one step below full, neither
        // untouched (a shorter fade) nor faded twice (a longer one).
        EXPECT_EQ(*std::max_element(s.begin(), s.end()), 10000 * 6614 / 6615);
        EXPECT_EQ(s[6614], 10000 * 6614 / 6615);
        EXPECT_EQ(s[6615], 10000 * 6614 / 6615);
    }
    EXPECT_EQ(faded_ends(exported(0, 1, 20)), (std::pair<std::size_t, std::size_t>(882, 882)));
    // 1 ms: fades of 0 ms. 0 or below: no fade.
    EXPECT_EQ(exported(0.5, 0.501, 20), Samples(44, 10000));
    EXPECT_EQ(exported(0, 1, 0), Samples(44100, 10000));
    EXPECT_EQ(exported(0, 1, -20), Samples(44100, 10000));
}

TEST(Export, ClipsOutsideTheAudio) {
    TempDir dir;
    const auto audio = constant(1000, 1, 100, 5);  // 100 ms
    const auto file = dir / "x.wav";
    for (const Clip& c :
         {Clip{0.1, 0.2}, Clip{0.5, 0.6}, Clip{-1, 0}, Clip{0.05, 0.05}, Clip{0.06, 0.04}}) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        EXPECT_THROW_MSG(a::exportar(audio, c, file, "wav", "192k", 20), a::AudioError,
                         "Trecho inválido.");
    }
    EXPECT_FALSE(fs::exists(file));
    // A few milliseconds past the end, or a negative start: the audio that exists.
    a::exportar(audio, {0.09, 0.103}, file, "wav", "192k", 0);
    EXPECT_EQ(read_wav(file).samples.size(), 10u);
    a::exportar(audio, {-0.5, 0.01}, file, "wav", "192k", 0);
    EXPECT_EQ(read_wav(file).samples.size(), 10u);
}

TEST(Export, AbsentFadeIsAnError) {
    TempDir dir;
    EXPECT_THROW(a::exportar(constant(1000, 1, 100, 5), {0, 0.05}, dir / "x.wav", "wav", "192k",
                             std::nullopt),
                 a::AudioError);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST(Export, ReplacesAFileAndFailsCleanly) {
    TempDir dir;
    const auto audio = constant(1000, 1, 100, 5);
    const auto file = dir / "x.wav";
    write_file(file, std::string(100000, 'o'));
    a::exportar(audio, {0, 0.05}, file, "wav", "192k", 0);
    EXPECT_EQ(read_wav(file).samples, Samples(50, 5));

    // A missing folder is not created; a folder in the way stays; nothing unfinished is left.
    EXPECT_THROW(a::exportar(audio, {0, 0.05}, dir / "no" / "x.wav", "wav", "192k", 0),
                 fs::filesystem_error);
    fs::create_directory(dir / "d.wav");
    EXPECT_THROW(a::exportar(audio, {0, 0.05}, dir / "d.wav", "wav", "192k", 0),
                 fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir / "d.wav"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"d.wav", "x.wav"}));
}

TEST(Export, NamesAsLongAsTheFileSystemAllows) {
    // The unfinished file beside the destination must not need a longer name than it.
    TempDir dir;
    const auto file = dir / (std::string(251, 'n') + ".wav");
    a::exportar(constant(1000, 1, 100, 5), {0, 0.05}, file, "wav", "192k", 0);
    EXPECT_EQ(read_wav(file).samples, Samples(50, 5));
}

TEST(Export, SixChannelWavUsesTheExtensibleHeader) {
    TempDir dir;
    const auto audio = constant(48000, 6, 480, -7);
    a::write_wav(audio, dir / "s.wav");
    const WavFile w = read_wav(dir / "s.wav");
    EXPECT_EQ(w.format, 0xFFFE);
    EXPECT_EQ(w.channels, 6);
    EXPECT_EQ(w.samples, audio.samples());
}

// ---- joined export --------------------------------------------------------------------------

TEST(Join, PiecesInSelectionOrderCutToTheAudio) {
    const auto audio = mono(1000, 10, [](std::size_t i) { return i + 1; });
    // The third piece first, a piece that starts before 0, one that runs past the end, and one
    // wholly outside (which adds nothing).
    const auto joined =
        a::juntar_trechos(audio, {{0.006, 0.008}, {-0.002, 0.002}, {0.008, 0.5}, {0.02, 0.03}});
    EXPECT_EQ(joined.samples(), (Samples{7, 8, 1, 2, 9, 10}));
    EXPECT_EQ(joined.sample_rate(), 1000);
    EXPECT_THROW(a::juntar_trechos(audio, {}), std::invalid_argument);
}

TEST(Join, UnknownFormatNamesAreRefusedBeforeAnythingRuns) {
    TempDir dir;
    const auto audio = constant(1000, 1, 10, 1);
    for (const char* fmt : {"tee", "hls", "segment", "image2", "MP3", "-f", "../x", ""}) {
        SCOPED_TRACE(fmt);
        EXPECT_THROW_MSG(a::write_in_format(audio, dir / "j.x", fmt, "192k", "/nonexistent/ffmpeg"),
                         a::AudioError, std::string("Formato de áudio não suportado: ") + fmt);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // "wav" is written directly, without ffmpeg.
    a::write_in_format(audio, dir / "j.wav", "wav", "192k", "/nonexistent/ffmpeg");
    EXPECT_EQ(read_wav(dir / "j.wav").samples, Samples(10, 1));
}

}  // namespace
