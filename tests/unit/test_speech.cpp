// Speech detection: the filter text, reading silencedetect's report from recorded diagnostic
// text, building the blocks, and the ffmpeg run itself against fake tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/error.h"
#include "audio/speech.h"
#include "support/expect_throw.h"
#include "support/fake_tools.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/launcher.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
namespace a = marloft::audio;
using a::SpeechBlocks;
using marloft::testing::FakeTools;

namespace {

// What ffmpeg 5.1 writes to stderr for a 10 s WAV with two pauses: the lines of a real run
// (stream report, each silencedetect line with its prefix, the closing summary), with the
// silence times set to round values.
const char* const kRecorded =
    "Guessed Channel Layout for Input Stream #0.0 : mono\n"
    "Input #0, wav, from 'fala.wav':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:10.00, bitrate: 705 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, mono, s16, 705 kb/s\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (pcm_s16le (native) -> pcm_s16le (native))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, null, to 'pipe:':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 pcm_s16le\n"
    "[silencedetect @ 0x55c4c6020800] silence_start: 1.5\n"
    "[silencedetect @ 0x55c4c6020800] silence_end: 2.25 | silence_duration: 0.75\n"
    "[silencedetect @ 0x55c4c6020800] silence_start: 6.1\n"
    "[silencedetect @ 0x55c4c6020800] silence_end: 6.9 | silence_duration: 0.8\n"
    "size=N/A time=00:00:10.00 bitrate=N/A speed= 799x    \n"
    "video:0kB audio:861kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
    "unknown\n";

// Joins the two pure steps, report to silences and silences to blocks, without running a tool. The
// duration comes from the caller because the blocks do not take it from the report.
SpeechBlocks detect_from(const std::string& diagnostic, double duration) {
    return a::speech_blocks(a::parse_silencedetect(diagnostic), duration);
}

// Diagnostic lines from a compact list: "S1.5" is a silence start at 1.5, "E2.25" an end.
std::string events(const std::string& list) {
    // The first letter picks the marker and the rest is copied as written, so "S-0.00133333" gives
    // a negative start. The duration on end lines stays 0 even when the times say otherwise, so
    // the expected blocks can rest only on the start and end times.
    std::string text;
    for (const auto& word : marloft::util::split_words(list)) {
        const std::string value = word.substr(1);
        if (word[0] == 'S')
            text += "[silencedetect @ 0x5581] silence_start: " + value + "\n";
        else
            text += "[silencedetect @ 0x5581] silence_end: " + value + " | silence_duration: 0\n";
    }
    return text;
}

}  // namespace

// General form keeps six significant digits, drops trailing zeros and turns to an exponent for
// very small or large values: 0.123456789 becomes 0.123457, and 0.00001 becomes 1e-05.
TEST(SilenceFilter, NumbersInGeneralFormWithSixDigits) {
    struct Case {
        double thresh, pause;
        const char* expected;
    } cases[] = {
        {-35.0, 0.5, "silencedetect=noise=-35dB:d=0.5"},
        {-42.5, 0.35, "silencedetect=noise=-42.5dB:d=0.35"},
        {0.0, 0.5, "silencedetect=noise=0dB:d=0.5"},
        {-40.25, 2.0, "silencedetect=noise=-40.25dB:d=2"},
        {-40.0, 0.123456789, "silencedetect=noise=-40dB:d=0.123457"},
        {-35.0, 0.00001, "silencedetect=noise=-35dB:d=1e-05"},
        {-35.0, 2.5e6, "silencedetect=noise=-35dB:d=2.5e+06"},
    };
    for (const auto& c : cases) EXPECT_EQ(a::silencedetect_filter(c.thresh, c.pause), c.expected);
}

TEST(SilenceFilter, SameTextUnderABrazilianLocale) {
    std::string filter;
    {
        // This locale writes decimals with a comma, which in an ffmpeg filter text separates one
        // filter from the next. The inner block ends the locale's scope before the result is
        // compared.
        const marloft::testing::ScopedBrazilianLocale locale;
        // Skipping returns from the test, so the comparison below does not run on a system without
        // the locale.
        if (!locale.active()) GTEST_SKIP() << locale.why();
        filter = a::silencedetect_filter(-42.5, 0.35);
    }
    EXPECT_EQ(filter, "silencedetect=noise=-42.5dB:d=0.35");
}

TEST(SilenceReport, RecordedOutputOfARealRun) {
    const auto report = a::parse_silencedetect(kRecorded);
    EXPECT_EQ(report.silences, (std::vector<std::pair<double, double>>{{1.5, 2.25}, {6.1, 6.9}}));
    // Each start has found its end, so no silence is left open.
    EXPECT_EQ(report.open_start, std::nullopt);
    // Speech is what lies between the silences, in whole milliseconds: from 0 to 1.5 s, from 2.25
    // to 6.1 s, and from 6.9 s to the 10 s passed in.
    EXPECT_EQ(a::speech_blocks(report, 10.0),
              (SpeechBlocks{{0, 1500}, {2250, 6100}, {6900, 10000}}));
}

TEST(SpeechBlocks, FromReportedSilences) {
    // Bounds are compared in seconds and only then cut to milliseconds. With a silence ending at 2
    // and a duration of 2.0005, a block remains, yet both its bounds become 2000. Cutting also
    // explains 1004 for 1.005, since the product in floating point lies just under 1005.
    struct Case {
        const char* what;
        std::string diagnostic;
        double duration;
        // Milliseconds, while the events and the duration are in seconds.
        SpeechBlocks expected;
    } cases[] = {
        // clang-format off
        {"ends in silence", events("S0 E0.8 S4.2 E5 S9.1"), 12.0, {{800, 4200}, {5000, 9100}}},
        {"no silence", "size=N/A time=00:00:07.25\n", 7.25, {{0, 7250}}},
        {"stray end, replaced start", events("E1.0 S2.0 S2.5 E3.0"), 5.0, {{0, 2500}, {3000, 5000}}},
        {"silent from start to end", events("S0 E4"), 4.0, {}},
        {"silence ends a little before the probed end", events("S0 E3.99"), 4.0, {{3990, 4000}}},
        {"first silence starts below 0", events("S-0.00133333 E1.2"), 3.0, {{1200, 3000}}},
        {"touching silences", events("S1 E2 S2 E3"), 4.0, {{0, 1000}, {3000, 4000}}},
        {"only an open silence", events("S2.5"), 6.0, {{0, 6000}}},
        {"open silence after complete ones", events("S1 E2 S4"), 6.0, {{0, 1000}, {2000, 4000}}},
        {"open silence right at the last end", events("S1 E2 S2"), 6.0, {{0, 1000}}},
        {"bounds under 1 ms apart", events("S1.0004 E2"), 2.0005, {{0, 1000}, {2000, 2000}}},
        {"truncation toward zero", events("S1.001 E1.005"), 2.9999, {{0, 1000}, {1004, 2999}}},
        {"both markers on one line count as a start",
         "silence_end: 1 | silence_start: 2\n" + events("E3"), 4.0, {{0, 2000}, {3000, 4000}}},
        {"end with garbage while nothing is open", "silence_end: soon\n", 2.0, {{0, 2000}}},
        {"invalid UTF-8 replaced, the rest read",
         "\xff\xfe garbage \xc3\n" + events("S1 E2"), 3.0, {{0, 1000}, {2000, 3000}}},
        {"CR, CR LF, NEL and U+2028 end lines",
         "silence_start: 1\rsilence_end: 2\r\nsilence_start: 3\xc2\x85silence_end: 4\xe2\x80\xa8tail",
         5.0, {{0, 1000}, {2000, 3000}, {4000, 5000}}},
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_from(c.diagnostic, c.duration), c.expected) << c.what;
}

// The number must be readable to its end, so "1,5" is refused rather than taken as 1. The message
// quotes the offending line without its trailing blanks. The bad end here follows an open start;
// with nothing open, the same kind of line is ignored, as the block table shows with "silence_end:
// soon".
TEST(SilenceReport, UnreadableNumberIsAnError) {
    struct Case {
        const char* diagnostic;
        const char* message;
    } cases[] = {
        {"[silencedetect @ 0x1] silence_start: abc\n",
         "Saída inesperada do ffmpeg ao detectar pausas: \"[silencedetect @ 0x1] silence_start: "
         "abc\"."},
        {"silence_start:\n", "Saída inesperada do ffmpeg ao detectar pausas: \"silence_start:\"."},
        {"silence_start: 1\nsilence_end:   \n",
         "Saída inesperada do ffmpeg ao detectar pausas: \"silence_end:\"."},
        {"silence_start: 1,5\n",
         "Saída inesperada do ffmpeg ao detectar pausas: \"silence_start: 1,5\"."},
    };
    for (const auto& c : cases)
        EXPECT_THROW_MSG(a::parse_silencedetect(c.diagnostic), a::AudioError, c.message);
}

TEST(LineSplitting, ViewsMatchTheCopyingSplit) {
    // Besides CR and LF, the texts hold the control characters, NEL, U+2028 and U+2029. The last
    // one has U+0084 and U+2027, which share their leading bytes with NEL and U+2028, so a
    // comparison of leading bytes alone would go wrong there.
    const std::string texts[] = {
        "",
        "a",
        "a\n",
        "a\n\nb",
        "a\r\nb\rc\n",
        "\r\n\r\n",
        "x\x0by\x0cz\x1cw\x1dv\x1eu",
        "p\xc2\x85q\xe2\x80\xa8r\xe2\x80\xa9s",
        "\xc2\x84 \xe2\x80\xa7 ção\n",
    };
    for (const auto& t : texts) {
        std::vector<std::string> viewed;
        // Each view is copied into a string so that the two lists can be compared directly.
        marloft::util::for_each_line(t, [&](std::string_view l) { viewed.emplace_back(l); });
        EXPECT_EQ(viewed, marloft::util::split_lines(t)) << t;
    }
}

TEST(DetectarFala, RunsFfmpegWithExactArgumentsThenProbes) {
    FakeTools fake;
    fake.ffmpeg_reports(kRecorded);
    // The probe supplies the duration, which becomes the end of the last block, 10000.
    fake.ffprobe_does("printf '10.000000\\n'");
    // The blank, the quotes and the accents must arrive inside one argument, with no shell
    // splitting or unquoting them.
    const std::string file = fake.root + "/minha fala 'ção'.mp3";
    EXPECT_EQ(a::detectar_fala(file, 0.35, -42.5),
              (SpeechBlocks{{0, 1500}, {2250, 6100}, {6900, 10000}}));
    // The whitelists stand before "-i" because ffmpeg applies options to the file that follows
    // them. Video, subtitles and data are turned off, and the null output discards the audio: only
    // the report on stderr matters.
    EXPECT_EQ(fake.ffmpeg_args(),
              (std::vector<std::string>{"-hide_banner", "-nostats", "-protocol_whitelist", "file",
                                        "-format_whitelist", a::upload_input_options()[3], "-i",
                                        file, "-vn", "-sn", "-dn", "-af",
                                        "silencedetect=noise=-42.5dB:d=0.35", "-f", "null", "-"}));
    // Checked first because the next line dereferences the optional.
    ASSERT_TRUE(fake.ffprobe_args());
    EXPECT_EQ(fake.ffprobe_args()->back(), file);
}

// An absent threshold and a threshold of 0 are different inputs: the default must depend on
// whether a value is present, not on whether it is nonzero.
TEST(DetectarFala, ThresholdAbsentIsMinus35AndZeroStaysZero) {
    struct Case {
        std::optional<double> thresh;
        const char* filter;
    } cases[] = {
        {std::nullopt, "silencedetect=noise=-35dB:d=0.5"},
        {0.0, "silencedetect=noise=0dB:d=0.5"},
        {-60.0, "silencedetect=noise=-60dB:d=0.5"},
    };
    for (const auto& c : cases) {
        FakeTools fake;
        a::detectar_fala(fake.root + "/x.wav", 0.5, c.thresh);
        ASSERT_TRUE(fake.ffmpeg_args());
        // Copied to a local so that both ends of the search belong to the same vector.
        const std::vector<std::string> args = *fake.ffmpeg_args();
        const auto af = std::find(args.begin(), args.end(), "-af");
        ASSERT_NE(af, args.end());
        // With "-af" as the last argument there would be no filter to dereference below.
        ASSERT_NE(af + 1, args.end());
        EXPECT_EQ(*(af + 1), c.filter);
    }
}

TEST(DetectarFala, FfmpegFailureStopsBeforeTheProbe) {
    FakeTools fake;
    // Even a report that would not parse is not read when ffmpeg fails.
    fake.ffmpeg_reports("silence_start: garbage\nx.mp3: Invalid data found\n", 1);
    // The exit status is looked at before the report, so the message speaks of the failed run and
    // not of the unreadable number.
    EXPECT_THROW_MSG(a::detectar_fala(fake.root + "/x.mp3", 0.5, std::nullopt), a::AudioError,
                     "Falha ao analisar o áudio com ffmpeg.");
    // No recorded arguments means that ffprobe was never started.
    EXPECT_EQ(fake.ffprobe_args(), std::nullopt);
}

TEST(DetectarFala, RefusedFormatSaysSo) {
    FakeTools fake;
    // The exit status is the same as for any other failure, 1; the whitelist line in the
    // diagnostics is what selects the more precise message.
    fake.ffmpeg_reports("[concat @ 0x1] Format concat not on whitelist 'mp3'\nx: Invalid\n", 1);
    EXPECT_THROW_MSG(a::detectar_fala(fake.root + "/x.mp3", 0.5, std::nullopt), a::AudioError,
                     a::kUnacceptedFormat);
}

TEST(DetectarFala, UnreadableReportStopsBeforeTheProbe) {
    FakeTools fake;
    // The report is parsed before the duration is asked for, so a bad number ends the call with
    // one tool run.
    fake.ffmpeg_reports("silence_start: x\n");
    EXPECT_THROW(a::detectar_fala(fake.root + "/x.mp3", 0.5, std::nullopt), a::AudioError);
    EXPECT_EQ(fake.ffprobe_args(), std::nullopt);
}

TEST(DetectarFala, AbsentPauseRunsNothing) {
    FakeTools fake;
    // The threshold is given, so the missing pause alone causes the refusal, before either tool
    // starts.
    EXPECT_THROW_MSG(a::detectar_fala(fake.root + "/x.mp3", std::nullopt, -35.0), a::AudioError,
                     "A pausa mínima não foi informada.");
    EXPECT_EQ(fake.ffmpeg_args(), std::nullopt);
    EXPECT_EQ(fake.ffprobe_args(), std::nullopt);
}

TEST(DetectarFala, MissingFfmpeg) {
    FakeTools fake;
    // Removing the program, rather than making it fail, leads to the message about a missing
    // ffmpeg.
    fs::remove(fake.ffmpeg);
    EXPECT_THROW_MSG(a::detectar_fala(fake.root + "/x.mp3", 0.5, std::nullopt), a::AudioError,
                     "ffmpeg não encontrado. Coloque ffmpeg.exe na pasta do app.");
    EXPECT_EQ(fake.ffprobe_args(), std::nullopt);
}

TEST(DetectarFala, ProbeFailurePropagates) {
    FakeTools fake;
    // The exit code of ffprobe appears in the message, and no blocks are returned without a
    // duration.
    fake.ffprobe_does("exit 1");
    EXPECT_THROW_MSG(a::detectar_fala(fake.root + "/x.mp3", 0.5, std::nullopt), a::AudioError,
                     "Falha ao ler a duração do áudio com ffprobe (código 1).");
}

TEST(DetectarFala, RelativePathsThatLookLikeOptionsOrProtocols) {
    FakeTools fake;
    // The names below are relative, so the working folder has to be the one the fake tools live
    // in.
    marloft::testing::ScopedCwd cwd(fake.root);
    // ffmpeg would take the first name for an option and the second for its concat protocol. A
    // leading "./" makes both plain paths.
    for (const std::string name : {"-x.mp3", "concat:a.mp3|b.mp3"}) {
        a::detectar_fala(name, 0.5, std::nullopt);
        ASSERT_TRUE(fake.ffmpeg_args());
        // Index 7 is the argument right after "-i": two general options, two whitelist pairs and
        // "-i" itself come before it.
        EXPECT_EQ(fake.ffmpeg_args()->at(7), "./" + name);
        EXPECT_EQ(fake.ffprobe_args()->back(), "./" + name);
    }
}
