// Decoding and encoding through the real ffmpeg, on audio generated at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "audio/clip_audio.h"
#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "audio/tools.h"
#include "support/audio_fixtures.h"
#include "support/expect_throw.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/launcher.h"

// Clips written {start, end} leave the text empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace a = marloft::audio;
namespace t = marloft::testing;
namespace fs = std::filesystem;
using a::DecodedAudio;

namespace {

// Runs the real ffmpeg to decode and encode generated audio, then compares the result with the
// samples it came from. Lossless results must match sample for sample; lossy ones are judged by
// length, zero crossings, peak or probed properties. Decoding takes its executable as an argument,
// but exporting uses a converter path shared by the process, so the export tests set that path
// before they start. Files live in a temp folder per test, whose listing also shows whether an
// export left anything behind.
const std::string kFfmpeg = "ffmpeg";  // found along the search path

// Generated samples in the engine's buffer type.
a::PcmSamples tone(int ms, int rate, int channels) {
    const auto pcm = t::make_pcm({{ms, true}}, rate, channels);
    return a::PcmSamples(pcm.samples.begin(), pcm.samples.end());
}

// compare stops at the end of s, so a text shorter than the prefix is unequal and does not throw.
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Sign changes of channel 0 over the frames [from, to).
int zero_crossings(const DecodedAudio& audio, std::size_t from, std::size_t to) {
    int n = 0;
    const auto& s = audio.samples();
    const auto ch = static_cast<std::size_t>(audio.channels());
    // Each frame is compared with the one before it, hence the start at from + 1. Zero counts as
    // positive: -5, 0, 5 is one change, not two.
    for (std::size_t f = from + 1; f < to; ++f)
        if ((s[(f - 1) * ch] < 0) != (s[f * ch] < 0)) ++n;
    return n;
}

// Largest magnitude over the frames [from, to), across all channels, whereas zero_crossings looks
// at the first one only. Samples are widened to int so that -32768 has the magnitude 32768.
int peak(const DecodedAudio& audio, std::size_t from, std::size_t to) {
    int p = 0;
    const auto ch = static_cast<std::size_t>(audio.channels());
    for (std::size_t i = from * ch; i < to * ch; ++i)
        p = std::max(p, std::abs(static_cast<int>(audio.samples()[i])));
    return p;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets a test compare the names with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Decode, FormatsRatesAndChannels) {
    const struct {
        const char* file;
        int rate, channels;
        bool lossless;
    } cases[] = {
        {"mono.wav", 44100, 1, true},    {"stereo.wav", 48000, 2, true},
        {"stereo.mp3", 44100, 2, false}, {"mono.mp3", 22050, 1, false},
        {"six.flac", 48000, 6, true},    {"stereo.ogg", 44100, 2, false},
    };
    t::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // 1.5 s of a 440 Hz tone at half of full scale.
        const auto pcm = t::make_pcm({{1500, true}}, c.rate, c.channels);
        const auto path = dir / c.file;
        if (path.extension() == ".wav") {
            t::write_wav(path, pcm);
        } else {
            t::write_wav(dir / "src.wav", pcm);
            t::convert_with_ffmpeg(dir / "src.wav", path);
        }
        const DecodedAudio audio = a::decode_audio(kFfmpeg, path);
        EXPECT_EQ(audio.sample_rate(), c.rate);
        EXPECT_EQ(audio.channels(), c.channels);
        if (c.lossless) {
            // A lossless file must return exactly the generated samples, with nothing added or
            // trimmed at either end.
            EXPECT_EQ(audio.samples(), a::PcmSamples(pcm.samples.begin(), pcm.samples.end()));
            EXPECT_EQ(audio.length_ms(), 1500);
            continue;
        }
        // Lossy: the encoder's delay is trimmed, so the length is the source's within a frame
        // of the codec, and the middle second is still the same tone.
        EXPECT_NEAR(static_cast<double>(audio.length_ms()), 1500.0, 30.0);
        const auto rate = static_cast<std::size_t>(c.rate);
        // A 440 Hz tone changes sign twice per cycle, so one second holds 880 changes. The window
        // runs from 0.25 s to 1.25 s, away from both ends, where a lossy codec distorts most.
        EXPECT_NEAR(zero_crossings(audio, rate / 4, rate / 4 + rate), 880, 4);
        // Half of the 16-bit full scale is 32768 / 2 = 16384; the 6 % margin, about 983, is for
        // the loss in encoding.
        EXPECT_NEAR(peak(audio, rate / 4, rate / 4 + rate), 16384, 16384 * 0.06);
    }
}

TEST(Decode, EmptyWavGivesNoFrames) {
    t::TempDir dir;
    // A valid header with no samples after it: the rate must still be reported although there is
    // no audio to measure.
    t::write_wav(dir / "empty.wav", t::Pcm{32000, 2, {}});
    const DecodedAudio audio = a::decode_audio(kFfmpeg, dir / "empty.wav");
    EXPECT_EQ(audio.frames(), 0u);
    EXPECT_EQ(audio.length_ms(), 0);
    EXPECT_EQ(audio.sample_rate(), 32000);
}

TEST(Decode, PathsAreFilesWhateverTheyLookLike) {
    t::TempDir dir;
    // Relative names that ffmpeg would otherwise read as a protocol or as its stdin.
    const fs::path before = fs::current_path();
    // The names have to reach the decoder as relative ones, since a folder in front would hide
    // their likeness to a protocol. The working directory belongs to the whole process, so it is
    // put back at the end.
    fs::current_path(dir.path());
    for (const fs::path& p : {fs::path("pipe:0"), fs::path("-"), fs::path("http:x.wav")}) {
        SCOPED_TRACE(p.string());
        t::make_audio_file(dir / "src.wav", {{100, true}}, 8000, 1);
        fs::rename(dir / "src.wav", p);
        // 100 ms at 8000 Hz is 800 frames, which shows that the renamed file itself was read.
        EXPECT_EQ(a::decode_audio(kFfmpeg, p).frames(), 800u);
    }
    fs::current_path(before);
}

TEST(Decode, Failures) {
    t::TempDir dir;
    t::write_file(dir / "text.mp3", "this is not audio\n");
    // Only AudioError is turned into text; an exception of another type escapes and fails the
    // test.
    const auto message = [&](const std::string& ffmpeg, const fs::path& path) -> std::string {
        try {
            a::decode_audio(ffmpeg, path);
        } catch (const a::AudioError& e) {
            return e.what();
        }
        return "(no error)";
    };
    const std::string not_text = message(kFfmpeg, dir / "text.mp3");
    EXPECT_TRUE(starts_with(not_text, "Não foi possível decodificar o áudio: ")) << not_text;
    const std::string missing = message(kFfmpeg, dir / "missing.wav");
    EXPECT_TRUE(starts_with(missing, "Não foi possível decodificar o áudio: ")) << missing;
    // The reason given by ffmpeg must be part of the message, not just the general prefix.
    EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;
    // No executable exists at this path, so the failure is in starting ffmpeg and has its own
    // prefix, even though the input is not audio either.
    const std::string no_ffmpeg = message((dir / "ffmpeg").string(), dir / "text.mp3");
    EXPECT_TRUE(starts_with(no_ffmpeg, "Não foi possível executar o ffmpeg: ")) << no_ffmpeg;
}

#ifndef _WIN32
// (Windows has no named pipe in the file system to give ffmpeg; the launcher's own tests there
// stall a child of theirs.)
TEST(Decode, AnFfmpegThatMakesNoProgressIsKilled) {
    // A named pipe that no one writes: the real ffmpeg waits on it forever, without a word.
    t::TempDir dir;
    const fs::path fifo = dir / "parado.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The stall limit is shared by the process: it is lowered to half a second to keep the test
    // short, then restored for the tests that follow.
    const auto saved = marloft::util::stall_limit();
    marloft::util::set_stall_limit(std::chrono::milliseconds(500));
    EXPECT_THROW_MSG(a::decode_audio(kFfmpeg, fifo), a::AudioError,
                     "O ffmpeg parou de responder e foi encerrado. O arquivo pode estar danificado "
                     "ou não ser um arquivo comum: converta-o para MP3 ou WAV e processe "
                     "novamente.");
    marloft::util::set_stall_limit(saved);
}

// (Windows runs no shell script as ffmpeg.)
TEST(Load, ConfiguresTheToolsThenDecodesThroughTheConverter) {
    t::TempDir dir;
    // An ffmpeg that notes each call, so the test sees which executable decoded.
    const auto wrapper = dir / "bin" / "my-ffmpeg";
    // exec puts ffmpeg in the place of the shell, so its streams, exit status and signals are
    // those of the process that was launched. The quoted "$@" keeps arguments with spaces whole.
    t::write_script(wrapper, "echo run >> " + t::shell_quote((dir / "calls").string()) +
                                 "\nexec ffmpeg \"$@\"\n");
    t::make_audio_file(dir / "a.mp3", {{700, true}}, 44100, 2);
    {
        t::ScopedEnv m("MARLOFT_FFMPEG", wrapper.string());
        const auto audio = a::audio_carregado(dir / "a.mp3");
        EXPECT_EQ(a::converter_path(), wrapper.string());
        EXPECT_EQ(audio->channels(), 2);
        EXPECT_NEAR(static_cast<double>(audio->length_ms()), 700.0, 30.0);
    }
    // The fixture was encoded before the variable was set, so a line in this file comes from the
    // load.
    EXPECT_FALSE(t::read_file(dir / "calls").empty());
    {
        t::ScopedEnv m("MARLOFT_FFMPEG", std::nullopt);
        t::ScopedEnv b("FFMPEG_BINARY", std::nullopt);
        // With both variables unset and the search path naming a folder that was not created, no
        // ffmpeg can be found. The same file loaded a moment ago, so the error also shows that the
        // tool is looked up again and the earlier converter is not reused.
        t::ScopedEnv path("PATH", (dir / "empty").string());
        EXPECT_THROW_MSG(a::audio_carregado(dir / "a.mp3"), a::AudioError,
                         "ffmpeg não encontrado. Coloque ffmpeg.exe na pasta do app.");
    }
}
#endif

// Gives each test its own folder and the same four seconds of stereo audio.
class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set again for each test because one of them leaves the path pointing at a missing
        // executable.
        a::set_converter_path(kFfmpeg);
        // 4 s of stereo tone.
        audio_ = std::make_unique<DecodedAudio>(44100, 2, tone(4000, 44100, 2));
    }
    t::TempDir dir_;
    std::unique_ptr<DecodedAudio> audio_;
};

TEST_F(Export, WavReadsBackThroughFfmpegAsTheSlice) {
    const auto file = dir_ / "trecho.wav";
    a::exportar(*audio_, {1.0005, 2.5}, file, "wav", "192k", 0);
    // The start of 1.0005 s is 1000.5 ms and is expected to land on 1000, so the slice is 1500 ms
    // long, or 66150 frames at 44100 Hz.
    EXPECT_EQ(a::decode_audio(kFfmpeg, file).samples(), audio_->slice(1000, 2500).samples());
    // Above two channels too (the extensible header).
    const DecodedAudio six(48000, 6, tone(300, 48000, 6));
    a::write_wav(six, dir_ / "six.wav");
    EXPECT_EQ(a::decode_audio(kFfmpeg, dir_ / "six.wav").samples(), six.samples());
}

TEST_F(Export, Mp3OfTheClipsLength) {
    const auto file = dir_ / "trecho.mp3";
    // The destination already exists, so the export has to replace it.
    t::write_file(file, "an older file of the same name");
    EXPECT_EQ(a::exportar(*audio_, {0.5, 2.5}, file, "mp3", "128k", 20), file);
    const auto info = t::probe(file);
    EXPECT_EQ(info.codec, "mp3");
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_NEAR(info.duration, 2.0, 0.05);
    // The full listing is compared, so a leftover temporary file would fail the test.
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"trecho.mp3"});
}

TEST_F(Export, Mp3BitrateIsHonoured) {
    a::exportar(*audio_, {0, 4}, dir_ / "low.mp3", "mp3", "64k", 20);
    a::exportar(*audio_, {0, 4}, dir_ / "high.mp3", "mp3", "192k", 20);
    const double ratio = static_cast<double>(fs::file_size(dir_ / "high.mp3")) /
                         static_cast<double>(fs::file_size(dir_ / "low.mp3"));
    // 192 / 64 = 3. The margin allows for the parts of a file that do not grow with the bitrate,
    // such as headers.
    EXPECT_NEAR(ratio, 3.0, 0.3);
    // 4 s at 64 kbit/s is 32000 bytes.
    EXPECT_NEAR(static_cast<double>(fs::file_size(dir_ / "low.mp3")), 32000.0, 3000.0);
}

TEST_F(Export, EncoderFailureKeepsTheOldFileAndLeavesNothing) {
    const auto file = dir_ / "trecho.mp3";
    t::write_file(file, "old");
    try {
        // The destination is writable and the clip valid; only the bitrate is wrong, so the
        // failure comes from the encoder after it has been started.
        a::exportar(*audio_, {0, 1}, file, "mp3", "not-a-bitrate", 20);
        ADD_FAILURE() << "expected an encoder failure";
    } catch (const a::AudioError& e) {
        EXPECT_TRUE(starts_with(e.what(), "Falha ao codificar o áudio: ")) << e.what();
    }
    // The old content survives only if the destination is left alone until encoding has succeeded.
    EXPECT_EQ(t::read_file(file), "old");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"trecho.mp3"});
}

TEST_F(Export, UnwritableDestinations) {
    // A missing folder: refused before anything is encoded; the folder is not made.
    EXPECT_THROW(a::exportar(*audio_, {0, 1}, dir_ / "no" / "x.mp3", "mp3", "128k", 20),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    // A folder in the way: found only when the encoded file is moved into place.
    fs::create_directory(dir_ / "x.mp3");
    // A file cannot be moved over a folder. The listing below then shows that the encoded file was
    // removed when the move failed.
    EXPECT_THROW(a::exportar(*audio_, {0, 1}, dir_ / "x.mp3", "mp3", "128k", 20),
                 fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir_ / "x.mp3"));
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"x.mp3"});
    // No converter configured or a converter that does not exist.
    a::set_converter_path((dir_ / "ffmpeg").string());
    // The destination is fine this time, so the error is an AudioError about the converter, not a
    // filesystem_error.
    EXPECT_THROW(a::exportar(*audio_, {0, 1}, dir_ / "y.mp3", "mp3", "128k", 20), a::AudioError);
    EXPECT_FALSE(fs::exists(dir_ / "y.mp3"));
}

TEST_F(Export, JoinedFileInNamedFormats) {
    // The clips are given out of time order, and one second from each makes the two seconds
    // expected of every format.
    const auto joined = a::juntar_trechos(*audio_, {{3, 4}, {0, 1}});
    // The format name is also the file's suffix and need not be the codec's name: ogg holds vorbis
    // and m4a holds aac, while wav and aiff hold the same 16-bit PCM in opposite byte orders.
    const struct {
        const char* fmt;
        const char* codec;
    } cases[] = {{"mp3", "mp3"},   {"wav", "pcm_s16le"}, {"ogg", "vorbis"}, {"opus", "opus"},
                 {"flac", "flac"}, {"aac", "aac"},       {"m4a", "aac"},    {"aiff", "pcm_s16be"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmt);
        const auto file = dir_ / (std::string("unido.") + c.fmt);
        a::exportar_formato(joined, file, c.fmt, "128k");
        const auto info = t::probe(file);
        EXPECT_EQ(info.codec, c.codec);
        // Lossy codecs work in whole frames and may pad the ends, hence the 0.08 s margin.
        EXPECT_NEAR(info.duration, 2.0, 0.08);
    }
}

TEST(ExportConcurrency, SharedAudioExportedFromManyThreads) {
    // Previews and exports of one session run side by side on the same decoded audio.
    a::set_converter_path(kFfmpeg);
    t::TempDir dir;
    const auto audio = std::make_shared<const DecodedAudio>(44100, 1, tone(3000, 44100, 1));
    std::vector<std::thread> threads;
    // One slot per thread, sized before any thread starts, so the threads need no lock to report
    // an error.
    std::vector<std::string> errors(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // An exception that left the thread's function would end the whole test program, so
            // its text is kept and checked after the join.
            try {
                // The clips overlap: 0 to 1 s, 0.5 to 1.5 s, 1 to 2 s and 1.5 to 2.5 s.
                // Neighbouring threads thus read the same samples, all within the 3 s of audio.
                const a::Clip clip{i * 0.5, i * 0.5 + 1.0};
                a::exportar(*audio, clip, dir / ("c" + std::to_string(i) + ".mp3"), "mp3", "128k",
                            20);
                a::exportar(*audio, clip, dir / ("c" + std::to_string(i) + ".wav"), "wav", "", 0);
                // The result is dropped; the call is here to read the shared audio alongside the
                // exports.
                a::waveform(*audio, clip, 40);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    // Joining first makes the errors and the files complete before they are read below.
    for (auto& th : threads) th.join();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], "");
        // The clip's bounds in milliseconds: for i = 3 the slice is 1500 to 2500. An exact match
        // shows that no thread disturbed another's output.
        EXPECT_EQ(a::decode_audio(kFfmpeg, dir / ("c" + std::to_string(i) + ".wav")).samples(),
                  audio->slice(i * 500, i * 500 + 1000).samples());
        EXPECT_NEAR(t::probe(dir / ("c" + std::to_string(i) + ".mp3")).duration, 1.0, 0.05);
    }
}

}  // namespace
