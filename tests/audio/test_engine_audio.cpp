// The engine against the real ffmpeg and ffprobe, on tones and silences generated at test time.
// Digital silence starts and ends where it was written, so detection lands within a few ms;
// an MP3's probed duration also counts the encoder's padding (tens of ms), which only moves the
// end of the last block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/assembly.h"
#include "audio/error.h"
#include "audio/fixed_split.h"
#include "audio/speech.h"
#include "audio/tools.h"
#include "support/audio_fixtures.h"
#include "support/expect_throw.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/utf8_path.h"

namespace fs = std::filesystem;
namespace a = marloft::audio;
using a::SpeechBlocks;
using marloft::testing::make_audio_file;
using marloft::testing::ScopedCwd;
using marloft::testing::ScopedEnv;
using marloft::testing::ScopedProgramArgument;
using marloft::testing::Stretch;
using marloft::testing::TempDir;
using marloft::testing::write_file;

namespace {

constexpr int kToleranceMs = 5;
// MP3 padding at the end: LAME adds up to about two frames (2 x 26 ms at 44.1 kHz).
constexpr int kMp3PaddingMs = 60;

const Stretch T(int ms) {
    return {ms, true};
}
const Stretch S(int ms) {
    return {ms, false};
}

// tone 2 s, pause 1 s, tone 3 s, pause 1.5 s, tone 2.5 s: speech at 0-2, 3-6, 7.5-10 s.
const std::vector<Stretch> kThreePhrases = {T(2000), S(1000), T(3000), S(1500), T(2500)};
const SpeechBlocks kThreePhrasesBlocks = {{0, 2000}, {3000, 6000}, {7500, 10000}};

void expect_near(const SpeechBlocks& actual, const SpeechBlocks& expected, int last_end_slack = 0) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const int end_slack = (i + 1 == actual.size()) ? last_end_slack : 0;
        EXPECT_NEAR(actual[i].start, expected[i].start, kToleranceMs) << "block " << i;
        EXPECT_GE(actual[i].end, expected[i].end - kToleranceMs) << "block " << i;
        EXPECT_LE(actual[i].end, expected[i].end + kToleranceMs + end_slack) << "block " << i;
    }
}

}  // namespace

TEST(RealFfmpeg, DetectsSpeechInWavAndMp3) {
    TempDir tmp;
    for (const std::string ext : {".wav", ".mp3"}) {
        SCOPED_TRACE(ext);
        const fs::path file = tmp / ("fala" + ext);
        make_audio_file(file, kThreePhrases);
        expect_near(a::detectar_fala(file, 0.5, std::nullopt), kThreePhrasesBlocks,
                    ext == ".mp3" ? kMp3PaddingMs : 0);
    }
}

TEST(RealFfmpeg, StereoFileAt48kHz) {
    TempDir tmp;
    const fs::path file = tmp / "estereo.wav";
    make_audio_file(file, kThreePhrases, 48000, 2);
    expect_near(a::detectar_fala(file, 0.5, std::nullopt), kThreePhrasesBlocks);
}

TEST(RealFfmpeg, PausesShorterThanTheMinimumDoNotSplit) {
    TempDir tmp;
    const fs::path file = tmp / "fala.wav";
    make_audio_file(file, kThreePhrases);
    // Only the 1.5 s pause is long enough.
    expect_near(a::detectar_fala(file, 1.2, std::nullopt), {{0, 6000}, {7500, 10000}});
}

TEST(RealFfmpeg, FileEndingInSilence) {
    TempDir tmp;
    const fs::path file = tmp / "fim_mudo.wav";
    make_audio_file(file, {T(2000), S(1000), T(2000), S(2000)});
    expect_near(a::detectar_fala(file, 0.5, std::nullopt), {{0, 2000}, {3000, 5000}});
}

TEST(RealFfmpeg, SilentFileHasNoSpeech) {
    TempDir tmp;
    const fs::path file = tmp / "mudo.wav";
    make_audio_file(file, {S(3000)});
    EXPECT_EQ(a::detectar_fala(file, 0.5, std::nullopt), SpeechBlocks{});
    EXPECT_TRUE(a::dividir_por_silencio(file, 0.5, 4.0, 600.0, false, std::nullopt, 60.0).empty());
}

TEST(RealFfmpeg, ThresholdDecidesWhatIsSilence) {
    TempDir tmp;
    const fs::path file = tmp / "fala.wav";
    make_audio_file(file, kThreePhrases);
    // At 0 dB even the tone (at half of full scale, about -9 dBFS peak) counts as silence.
    EXPECT_EQ(a::detectar_fala(file, 0.5, 0.0), SpeechBlocks{});
}

TEST(RealFfmpeg, SplitAtPausesAssemblesClips) {
    TempDir tmp;
    const fs::path file = tmp / "aula.mp3";
    make_audio_file(file, {T(3000), S(1000), T(3000), S(1000), T(3000), S(1000), T(1000)});
    // min 2, max 20, target 6: 0-3 + 4-7 reaches 6 s and closes; 8-11 + 12-13 stays under.
    const auto clips = a::dividir_por_silencio(file, 0.5, 2.0, 20.0, false, std::nullopt, 6.0);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_NEAR(clips[0].start, 0.0, 0.005);
    EXPECT_NEAR(clips[0].end, 7.0, 0.005);
    EXPECT_NEAR(clips[1].start, 8.0, 0.005);
    EXPECT_NEAR(clips[1].end, 13.0, 0.005 + kMp3PaddingMs / 1000.0);
    for (const auto& c : clips) EXPECT_EQ(c.text, "");
}

TEST(RealFfmpeg, DurationOfWavAndMp3) {
    TempDir tmp;
    make_audio_file(tmp / "a.wav", {T(10500)});
    make_audio_file(tmp / "a.mp3", {T(10500)});
    EXPECT_DOUBLE_EQ(a::_duracao(tmp / "a.wav"), 10.5);
    const double mp3 = a::_duracao(tmp / "a.mp3");
    EXPECT_GE(mp3, 10.5);
    EXPECT_LE(mp3, 10.5 + kMp3PaddingMs / 1000.0);
}

TEST(RealFfmpeg, FixedSplitOf10AndAHalfSecondsBy3) {
    TempDir tmp;
    make_audio_file(tmp / "a.wav", {T(4000), S(2500), T(4000)});
    EXPECT_EQ(a::dividir_por_duracao(tmp / "a.wav", 3.0),
              (a::Clips{{0, 3, ""}, {3, 6, ""}, {6, 9, ""}, {9, 10.5, ""}}));

    make_audio_file(tmp / "a.mp3", {T(4000), S(2500), T(4000)});
    const auto clips = a::dividir_por_duracao(tmp / "a.mp3", 3.0);
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips[3].start, 9.0);
    EXPECT_EQ(
        clips[3].end,
        static_cast<double>(static_cast<long long>(a::_duracao(tmp / "a.mp3") * 1000)) / 1000.0);
}

TEST(RealFfmpeg, MissingFfmpegEverywhere) {
    TempDir tmp;
    make_audio_file(tmp / "a.wav", {T(1000)});
    fs::create_directories(tmp / "empty");
    ScopedEnv m("MARLOFT_FFMPEG", std::nullopt);
    ScopedEnv b("FFMPEG_BINARY", std::nullopt);
    ScopedEnv path("PATH", (tmp / "empty").string());
    ScopedProgramArgument argv0("");
    const char* msg = "ffmpeg não encontrado. Coloque ffmpeg.exe na pasta do app.";
    EXPECT_THROW_MSG(
        a::dividir_por_silencio(tmp / "a.wav", 0.5, 4.0, 600.0, false, std::nullopt, 60.0),
        a::AudioError, msg);
    EXPECT_THROW_MSG(a::dividir_por_duracao(tmp / "a.wav", 3.0), a::AudioError, msg);
    EXPECT_THROW_MSG(a::_duracao(tmp / "a.wav"), a::AudioError, msg);
}

TEST(RealFfmpeg, FilesThatAreNotAudio) {
    TempDir tmp;
    std::string text;
    for (int i = 0; i < 300; ++i) text += "Isto não é áudio.\n";
    write_file(tmp / "texto.mp3", text);
    write_file(tmp / "vazio.wav", "");
    // A WAV whose header names an unknown codec.
    make_audio_file(tmp / "codec.wav", {T(1000)});
    std::string wav = marloft::testing::read_file(tmp / "codec.wav");
    wav[20] = '\x77';
    wav[21] = '\x77';
    write_file(tmp / "codec.wav", wav);
    // A WAV cut inside its header.
    write_file(tmp / "cabecalho.wav", wav.substr(0, 30));

    for (const char* name :
         {"texto.mp3", "vazio.wav", "codec.wav", "cabecalho.wav", "nao_existe.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW_MSG(a::detectar_fala(tmp / name, 0.5, std::nullopt), a::AudioError,
                         "Falha ao analisar o áudio com ffmpeg.");
    }
}

TEST(RealFfmpeg, TruncatedMp3) {
    TempDir tmp;
    make_audio_file(tmp / "inteiro.mp3", kThreePhrases);
    const std::string whole = marloft::testing::read_file(tmp / "inteiro.mp3");
    write_file(tmp / "cortado.mp3", whole.substr(0, whole.size() / 2));
    // ffmpeg reads what is there; the probe may still report the length the header promised,
    // so the last block runs to it. The pause that survived is still found.
    const auto blocks = a::detectar_fala(tmp / "cortado.mp3", 0.5, std::nullopt);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_NEAR(blocks[0].end, 2000, kToleranceMs);
    EXPECT_NEAR(blocks[1].start, 3000, kToleranceMs);
    EXPECT_LE(blocks.back().end, 10000 + kMp3PaddingMs);
}

TEST(RealFfmpeg, PathsWithSpacesQuotesAndAccents) {
    TempDir tmp;
    const fs::path folder = tmp.path() / marloft::util::utf8_path("minhas gravações");
    fs::create_directories(folder);
#ifdef _WIN32
    // A Windows file name holds no double quote; the command line's own metacharacters instead.
    const char* const quoted = "aula 1 'ção' %ü% ^&.wav";
#else
    const char* const quoted = "aula 1 'ção' \"ü\".wav";
#endif
    for (const std::string name : {quoted, "$(touch x) ; `ls`.wav", "日本語 ñ.mp3"}) {
        SCOPED_TRACE(name);
        const fs::path file = folder / marloft::util::utf8_path(name);
        make_audio_file(file, kThreePhrases);
        expect_near(a::detectar_fala(file, 0.5, std::nullopt), kThreePhrasesBlocks, kMp3PaddingMs);
        EXPECT_EQ(a::dividir_por_duracao(file, 20.0).size(), 1u);
    }
    EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST(RealFfmpeg, RelativeNamesThatLookLikeOptionsOrProtocols) {
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    make_audio_file(tmp / "fonte.wav", kThreePhrases);
    for (const std::string name : {"-fala.wav", "-", "concat:fala.wav"}) {
        SCOPED_TRACE(name);
        fs::copy_file(tmp / "fonte.wav", tmp / name);
        expect_near(a::detectar_fala(name, 0.5, std::nullopt), kThreePhrasesBlocks);
        EXPECT_DOUBLE_EQ(a::_duracao(name), 10.0);
    }
}
