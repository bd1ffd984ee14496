// Decoding in two parts through the real ffmpeg, against the whole decode of the same file, on
// speech-like audio generated at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "support/audio_fixtures.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/job.h"
#include "util/read_file.h"

namespace a = marloft::audio;
namespace t = marloft::testing;
namespace fs = std::filesystem;

namespace {

const std::string kFfmpeg = "ffmpeg";  // found along the search path
// Long enough to be decoded in parts, short enough to encode quickly; the tests lower the
// length from which the parts are worth their cost to what they need.
constexpr double kSeconds = 150;
constexpr double kMinSeconds = 120;

// Writes speech-like audio to `path`, converted by ffmpeg when it is not WAV. The samples are
// made once per kind and kept, since making them costs about as much as encoding them.
void write_speech(const fs::path& path, int rate, int channels,
                  const std::vector<std::string>& extra, double silent_from = 0,
                  double silent_to = 0) {
    static std::map<std::tuple<int, int, double, double>, t::Pcm> made;
    const auto key = std::make_tuple(rate, channels, silent_from, silent_to);
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key,
                          t::make_speech_like(kSeconds, rate, channels, 7, silent_from, silent_to))
                 .first;
    if (path.extension() == ".wav") return t::write_wav(path, it->second);
    const fs::path source = path.parent_path() / "source.wav";
    t::write_wav(source, it->second);
    t::convert_with_ffmpeg(source, path, extra);
    fs::remove(source);
}

// A stereo MP3 of speech, its duration as ffprobe states it, and its whole decode.
struct StereoMp3 {
    t::TempDir dir;
    fs::path path = written(dir / "stereo.mp3");
    double duration = t::probe(path).duration;
    a::DecodedAudio whole = a::decode_audio(kFfmpeg, path);

    static fs::path written(fs::path path) {
        write_speech(path, 44100, 2, {"-b:a", "128k", "-compression_level", "9"});
        return path;
    }
};

// The whole decode and the parts' decode of one file are the same audio.
void expect_same(const a::DecodedAudio& whole, const a::DecodedAudio& parts) {
    EXPECT_EQ(parts.sample_rate(), whole.sample_rate());
    EXPECT_EQ(parts.channels(), whole.channels());
    EXPECT_EQ(parts.frames(), whole.frames());
    // Not EXPECT_EQ on the vectors: a failure would print millions of samples.
    EXPECT_TRUE(parts.samples() == whole.samples());
}

// A duration that comes `delay` after the call, as ffprobe's answer beside the decode does; none
// comes as the probe's failure.
std::shared_future<double> later(std::optional<double> seconds, std::chrono::milliseconds delay) {
    return std::async(std::launch::async,
                      [seconds, delay] {
                          std::this_thread::sleep_for(delay);
                          if (!seconds) throw a::AudioError("O ffprobe não informou a duração.");
                          return *seconds;
                      })
        .share();
}

// "Type: what()" of what `decode` throws, or "(no error)".
template <class Decode>
std::string failure_of(Decode decode) {
    try {
        decode();
    } catch (const a::DecodeFailed& e) {
        return std::string("DecodeFailed: ") + e.what();
    } catch (const a::AudioError& e) {
        return std::string("AudioError: ") + e.what();
    } catch (const marloft::util::Cancelled& e) {
        return std::string("Cancelled: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "(no error)";
}

TEST(DecodeInParts, SameAudioAsTheWholeDecodeInEveryFormat) {
    // `joins`: the two-part path must be taken (these formats seek to the exact frame, or their
    // decoder settles after a seek); otherwise either path may be taken, and the test says which.
    const struct {
        const char* file;
        int rate, channels;
        std::vector<std::string> extra;
        bool joins;
    } cases[] = {
        // (compression_level 9: lame's fastest encoding, enough for a test file.)
        {"mono.mp3", 44100, 1, {"-b:a", "64k", "-compression_level", "9"}, true},
        {"stereo.mp3", 44100, 2, {"-b:a", "128k", "-compression_level", "9"}, true},
        {"vbr.mp3", 44100, 2, {"-q:a", "4", "-compression_level", "9"}, true},
        {"stereo.wav", 44100, 2, {}, true},
        {"stereo.flac", 48000, 2, {}, true},
        {"stereo.ogg", 44100, 2, {"-c:a", "libvorbis"}, true},
        {"stereo.opus", 48000, 2, {"-c:a", "libopus"}, false},
        {"stereo.m4a", 44100, 2, {"-c:a", "aac"}, false},
    };
    t::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = dir / c.file;
        write_speech(path, c.rate, c.channels, c.extra);
        const a::DecodedAudio whole = a::decode_audio(kFfmpeg, path);
        std::vector<double> shares;
        a::DecodeOptions options;
        options.on_progress = [&](double share) { shares.push_back(share); };
        a::PartsReport report;
        const a::DecodedAudio parts = a::decode_audio_in_parts(
            kFfmpeg, path, t::probe(path).duration, options, &report, kMinSeconds);
        expect_same(whole, parts);
        if (c.joins) {
            EXPECT_TRUE(report.joined) << report.whole_because;
        }
        std::cout << "  " << c.file << ": "
                  << (report.joined ? "two parts, seek off by " +
                                          std::to_string(report.seek_error_frames) + " frames"
                                    : "whole, " + report.whole_because)
                  << "\n";
        ASSERT_FALSE(shares.empty());
        EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
        EXPECT_DOUBLE_EQ(shares.back(), 1.0);
    }
}

TEST(DecodeInParts, JoinedUnderABrazilianLocale) {
    // The parts' seek and length go to ffmpeg as numbers: a locale that writes a decimal comma
    // must not make them words that ffmpeg refuses, which would send every file to the whole
    // decode.
    const StereoMp3 mp3;
    a::PartsReport report;
    std::optional<a::DecodedAudio> parts;
    {
        const t::ScopedBrazilianLocale locale;
        if (!locale.active()) GTEST_SKIP() << locale.why();
        parts.emplace(
            a::decode_audio_in_parts(kFfmpeg, mp3.path, mp3.duration, {}, &report, kMinSeconds));
    }
    EXPECT_TRUE(report.joined) << report.whole_because;
    expect_same(mp3.whole, *parts);
}

// Decodes through pipes while it lives, as on a system without memory files.
class ThroughPipes {
  public:
    ThroughPipes() { a::set_memory_files_enabled(false); }
    ~ThroughPipes() { a::set_memory_files_enabled(true); }
    ThroughPipes(const ThroughPipes&) = delete;
    ThroughPipes& operator=(const ThroughPipes&) = delete;
};

TEST(DecodeInParts, MemoryFilesAndPipesGiveTheSameAudio) {
    // Where the system offers memory files the PCM goes into them and the audio is a view of
    // their pages; elsewhere it comes through pipes into a buffer. Both ways, whole and in parts.
    t::TempDir dir;
    for (const char* file : {"mono.mp3", "stereo.wav"}) {
        SCOPED_TRACE(file);
        const fs::path path = dir / file;
        write_speech(path, 44100, std::string(file) == "mono.mp3" ? 1 : 2,
                     {"-compression_level", "9"});
        const double duration = t::probe(path).duration;
        const a::DecodedAudio whole = a::decode_audio(kFfmpeg, path);
        a::PartsReport report;
        expect_same(whole,
                    a::decode_audio_in_parts(kFfmpeg, path, duration, {}, &report, kMinSeconds));
        EXPECT_TRUE(report.joined) << report.whole_because;
        const ThroughPipes pipes;
        expect_same(whole, a::decode_audio(kFfmpeg, path));
        expect_same(whole,
                    a::decode_audio_in_parts(kFfmpeg, path, duration, {}, &report, kMinSeconds));
        EXPECT_TRUE(report.joined) << report.whole_because;
    }
}

TEST(DecodeInParts, ASeekThatLandsOffItsTimeIsFoundAndJoined) {
    // The second part's frames are written where its seek should have put them. When the seek
    // lands earlier or later they lie elsewhere in the whole: they are found there and moved,
    // in a memory file (which may have to grow) or in the buffer.
    const StereoMp3 mp3;
    for (const bool pipes : {false, true}) {
        std::optional<ThroughPipes> through_pipes;
        if (pipes) through_pipes.emplace();
        for (const double shift : {-1.0, -0.25, 0.5, 1.0}) {
            SCOPED_TRACE(std::string(pipes ? "pipes" : "memory files") + ", seek off by " +
                         std::to_string(shift) + " s");
            a::PartsReport report;
            const a::DecodedAudio parts = a::decode_audio_in_parts(kFfmpeg, mp3.path, mp3.duration,
                                                                   {}, &report, kMinSeconds, shift);
            EXPECT_TRUE(report.joined) << report.whole_because;
            EXPECT_EQ(report.seek_error_frames, std::llround(shift * 44100));
            expect_same(mp3.whole, parts);
        }
    }
}

TEST(DecodeInParts, ADurationStillOnItsWay) {
    // Into memory files the first part starts before the duration is known. A long file is
    // still decoded in two parts, the first stopping itself at its length; for a short one, or
    // when the probe fails, the first part carries on as the whole decode. Through pipes the
    // duration is waited for. Every way gives the same audio, with progress up to 1.
    const StereoMp3 mp3;
    using ms = std::chrono::milliseconds;
    const struct {
        const char* name;
        std::optional<double> seconds;
        ms delay;
        bool joins;
    } cases[] = {
        {"long, known at once", mp3.duration, ms(0), true},
        {"long, known late", mp3.duration, ms(150), true},
        {"short", 30.0, ms(50), false},
        {"the probe failed", std::nullopt, ms(50), false},
    };
    for (const bool pipes : {false, true}) {
        std::optional<ThroughPipes> through_pipes;
        if (pipes) through_pipes.emplace();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(pipes ? "pipes, " : "memory files, ") + c.name);
            std::vector<double> shares;
            a::DecodeOptions options;
            options.on_progress = [&](double share) { shares.push_back(share); };
            a::PartsReport report;
            const a::DecodedAudio parts = a::decode_audio_in_parts(
                kFfmpeg, mp3.path, later(c.seconds, c.delay), options, &report, kMinSeconds);
            expect_same(mp3.whole, parts);
            EXPECT_EQ(report.joined, c.joins) << report.whole_because;
            ASSERT_FALSE(shares.empty());
            EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
            EXPECT_DOUBLE_EQ(shares.back(), 1.0);
        }
    }
}

TEST(DecodeInParts, SilenceAtTheSeamStillGivesTheSameAudio) {
    // Thirty seconds of digital silence around the middle: the whole overlap of the parts is
    // zeros, and no place can be proven there.
    t::TempDir dir;
    for (const char* file : {"silent_middle.wav", "silent_middle.mp3"}) {
        SCOPED_TRACE(file);
        const fs::path path = dir / file;
        write_speech(path, 44100, 2, {"-compression_level", "9"}, kSeconds / 2 - 15,
                     kSeconds / 2 + 15);
        a::PartsReport report;
        const a::DecodedAudio parts = a::decode_audio_in_parts(
            kFfmpeg, path, t::probe(path).duration, {}, &report, kMinSeconds);
        expect_same(a::decode_audio(kFfmpeg, path), parts);
        EXPECT_FALSE(report.joined);
    }
}

TEST(DecodeInParts, DamagedFilesAndWrongDurationsStillGiveTheWholeDecode) {
    t::TempDir dir;
    write_speech(dir / "speech.mp3", 44100, 2, {"-compression_level", "9"});
    const double duration = t::probe(dir / "speech.mp3").duration;
    // Garbage over 64 KiB three quarters into the file, inside the second part.
    std::string bytes = marloft::util::read_file(dir / "speech.mp3");
    for (std::size_t i = 0; i < 65536; ++i)
        bytes[bytes.size() * 3 / 4 + i] = static_cast<char>((i * 7919) >> 3);
    t::write_file(dir / "damaged.mp3", bytes);
    const struct {
        const char* name;
        fs::path file;
        double duration;  // as the caller believes it
    } cases[] = {
        {"damaged in the second part", dir / "damaged.mp3", duration},
        // Past the buffer sized from the duration: the second part cannot all be kept.
        {"longer than the caller thinks", dir / "speech.mp3", duration * 0.85},
        {"shorter than the caller thinks", dir / "speech.mp3", duration * 1.5},
        // The seam past the end: the second part gives nothing.
        {"far shorter than the caller thinks", dir / "speech.mp3", duration * 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a::PartsReport report;
        expect_same(
            a::decode_audio(kFfmpeg, c.file),
            a::decode_audio_in_parts(kFfmpeg, c.file, c.duration, {}, &report, kMinSeconds));
        std::cout << "  " << c.name << ": "
                  << (report.joined ? "two parts" : "whole, " + report.whole_because) << "\n";
    }
}

TEST(DecodeInParts, FailsAsTheWholeDecodeFails) {
    t::TempDir dir;
    t::write_file(dir / "text.mp3", "this is not audio\n");
    write_speech(dir / "speech.wav", 44100, 2, {});
    a::DecodeOptions small;
    small.max_pcm_bytes = 4 << 20;
    const struct {
        const char* name;
        fs::path file;
        a::DecodeOptions options;
    } cases[] = {
        {"not audio", dir / "text.mp3", {}},
        {"missing", dir / "missing.mp3", {}},
        {"over the memory bound", dir / "speech.wav", small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            failure_of([&] { a::decode_audio(kFfmpeg, c.file, c.options); });
        EXPECT_NE(expected, "(no error)");
        // The duration a caller could have had for the file, known or on its way, or the
        // probe's failure.
        EXPECT_EQ(failure_of([&] {
                      a::decode_audio_in_parts(kFfmpeg, c.file, kSeconds, c.options, nullptr,
                                               kMinSeconds);
                  }),
                  expected);
        for (const std::optional<double> seconds :
             {std::optional<double>(kSeconds), std::optional<double>()}) {
            EXPECT_EQ(failure_of([&] {
                          a::decode_audio_in_parts(kFfmpeg, c.file,
                                                   later(seconds, std::chrono::milliseconds(30)),
                                                   c.options, nullptr, kMinSeconds);
                      }),
                      expected)
                << (seconds ? "duration on its way" : "the probe failed");
        }
    }
}

TEST(DecodeInParts, ACancelledJobEndsTheDecode) {
    t::TempDir dir;
    write_speech(dir / "speech.wav", 44100, 2, {});
    marloft::util::Job job;
    job.cancel();
    marloft::util::JobScope scope(&job);
    EXPECT_EQ(failure_of([&] {
                  a::decode_audio_in_parts(kFfmpeg, dir / "speech.wav", kSeconds, {}, nullptr,
                                           kMinSeconds);
              }),
              "Cancelled: Operação cancelada.");
    EXPECT_EQ(failure_of([&] {
                  a::decode_audio_in_parts(kFfmpeg, dir / "speech.wav",
                                           later(kSeconds, std::chrono::milliseconds(30)), {},
                                           nullptr, kMinSeconds);
              }),
              "Cancelled: Operação cancelada.");
}

}  // namespace
