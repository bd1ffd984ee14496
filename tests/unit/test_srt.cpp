// The SRT writer: cue times, text shapes and exact bytes, and files that are replaced whole or
// left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/srt.h"
#include "support/temp_dir.h"

namespace a = marloft::audio;
namespace fs = std::filesystem;
using marloft::testing::read_file;
using marloft::testing::TempDir;
using marloft::testing::write_file;

namespace {

// Takes cues from times in seconds to finished subtitle text, and for SRT on to a file. Times are
// rounded to milliseconds, the text is put together with a chosen line break, and the file then
// receives the result as a whole. A time that cannot be written or a path that cannot be replaced
// raises an error, and what was on disk stays. WebVTT goes through text only, with its own rules
// for escaping and empty lines.
TEST(SrtTime, Table) {
    // Rounding to whole milliseconds comes before the split into fields. So 59.9995 s becomes
    // 60000 ms and reads as one minute, never as 60 seconds. A negative time is written as its
    // absolute value with one sign in front.
    const struct {
        double seconds;
        const char* written;
    } cases[] = {
        {0, "00:00:00,000"},
        {2.5, "00:00:02,500"},
        {7.04, "00:00:07,040"},
        {0.0005, "00:00:00,000"},   // 0.5 ms: halves go to the even neighbour
        {0.0015, "00:00:00,002"},   // 1.5 ms
        {1.0005, "00:00:01,000"},   // the product is exactly 1000.5
        {2.0005, "00:00:02,001"},   // the product lies just above 2000.5
        {59.9995, "00:01:00,000"},  // the rounding carries into the minutes
        {3599.9995, "01:00:00,000"},
        {3723.4567, "01:02:03,457"},
        {360000, "100:00:00,000"},  // hours are never capped
        {-1.5, "-00:00:01,500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(a::ts(c.seconds), c.written);
    }
}

TEST(SrtTime, TimesThatCannotBeWrittenAreRefused) {
    EXPECT_THROW(a::ts(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(a::ts(std::numeric_limits<double>::infinity()), std::invalid_argument);
    // This value is finite, but its count of milliseconds is far beyond a 64-bit integer, so a
    // check for infinity alone would let it through.
    EXPECT_THROW(a::ts(1e300), std::invalid_argument);
}

TEST(SrtWriter, TwoCueExampleExactBytes) {
    TempDir dir;
    const auto file = dir / "legenda.srt";
    // An empty line separates cues, but the last cue ends with a single line break.
    a::escrever_srt({{0.0, 2.5, "Bom dia."}, {2.5, 7.04, "Hoje vamos falar de áudio."}}, file);
    // The system's own line breaks: CR LF on Windows.
    EXPECT_EQ(read_file(file),
              marloft::testing::native_line_breaks(
                  "1\n00:00:00,000 --> 00:00:02,500\nBom dia.\n\n"
                  "2\n00:00:02,500 --> 00:00:07,040\nHoje vamos falar de \xC3\xA1udio.\n"));
}

TEST(SrtWriter, TextShapes) {
    // The line break is an argument here, so the expected bytes are the same on every system.
    const struct {
        const char* what;
        a::Clips clips;
        std::string crlf_text;
    } cases[] = {
        {"empty text gives an empty text line",
         {{0, 1, ""}, {1, 2, "x"}},
         "1\r\n00:00:00,000 --> 00:00:01,000\r\n\r\n\r\n2\r\n00:00:01,000 --> "
         "00:00:02,000\r\nx\r\n"},
        {"a line feed in a text becomes a line break; nothing else is touched",
         {{0, 1, " a\nb  \xE2\x80\x94 <i>c</i> "}},
         "1\r\n00:00:00,000 --> 00:00:01,000\r\n a\r\nb  \xE2\x80\x94 <i>c</i> \r\n"},
        {"numbers follow the list; times are written as given",
         {{5, 4, "x"}, {1, 2, "y"}},
         "1\r\n00:00:05,000 --> 00:00:04,000\r\nx\r\n\r\n2\r\n00:00:01,000 --> "
         "00:00:02,000\r\ny\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(a::srt_text(c.clips, "\r\n"), c.crlf_text);
    }
}

TEST(SrtWriter, EmptyListEmptiesTheFile) {
    TempDir dir;
    const auto file = dir / "x.srt";
    // Old content makes sure that an empty list still writes: returning early would leave these
    // bytes in place.
    write_file(file, "old content");
    a::escrever_srt({}, file);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(SrtWriter, ReplacesAnExistingFile) {
    TempDir dir;
    const auto file = dir / "x.srt";
    // Longer than the new text, so writing over it without cutting the file would leave a tail of
    // z's.
    write_file(file, std::string(5000, 'z'));
    a::escrever_srt({{0, 1, "novo"}}, file);
    EXPECT_EQ(read_file(file),
              marloft::testing::native_line_breaks("1\n00:00:00,000 --> 00:00:01,000\nnovo\n"));
}

TEST(SrtWriter, FailuresRaiseAndLeaveNothingBehind) {
    TempDir dir;
    // A missing folder is not created.
    EXPECT_THROW(a::escrever_srt({{0, 1, "x"}}, dir / "missing" / "x.srt"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A folder in the way stays a folder, and no unfinished file is left beside it.
    fs::create_directory(dir / "taken.srt");
    EXPECT_THROW(a::escrever_srt({{0, 1, "x"}}, dir / "taken.srt"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir / "taken.srt"));
    // The one entry is "taken.srt" itself, which rules out both a leftover temporary file and a
    // created "missing" folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SrtWriter, AnUnwritableTimeLeavesTheOldFile) {
    TempDir dir;
    const auto file = dir / "x.srt";
    write_file(file, "old");
    // The time is refused before the old file is touched, so a failed export does not cost the
    // user the previous one.
    EXPECT_THROW(a::escrever_srt({{0, std::numeric_limits<double>::infinity(), "x"}}, file),
                 std::invalid_argument);
    EXPECT_EQ(read_file(file), "old");
}

TEST(VttText, HeaderDotTimesReferencesAndNoEmptyLine) {
    // In WebVTT an empty line ends a cue, so the empty lines inside the second text have to go.
    // The arrow in the first is escaped because the format reserves it for the line of times.
    const a::Clips cues = {{0.5, 2.25, "Tom & Jerry\n<b>não</b> --> fim"},
                           {3723.004, 3725, "\nduas\n\nlinhas\n"}};
    EXPECT_EQ(
        a::vtt_text(cues, "\n"),
        "WEBVTT\n"
        "\n00:00:00.500 --> 00:00:02.250\nTom &amp; Jerry\n&lt;b&gt;não&lt;/b&gt; --&gt; fim\n"
        "\n01:02:03.004 --> 01:02:05.000\nduas\nlinhas\n");
    // Without cues the header line remains, unlike SRT, where an empty list gives an empty file.
    EXPECT_EQ(a::vtt_text({}, "\r\n"), "WEBVTT\r\n");
}

}  // namespace
