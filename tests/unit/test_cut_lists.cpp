// The cut list writers: CSV quoting and times, label tracks, CUE frames and their limit,
// video chapters with and without hours, the JSON list, ffmpeg's chapter metadata, and the places
// of clips in the joined audio that the CUE sheet and the chapters are written from.
#include <gtest/gtest.h>

#include <string>

#include "audio/clip_audio.h"
#include "audio/cut_lists.h"
#include "support/expect_throw.h"
#include "util/json_values.h"

namespace a = marloft::audio;

namespace {

// A list at 1000 frames a second, so that joined frames read as milliseconds.
a::CutList list_of(std::vector<a::ListedClip> clips) {
    // Clips listed with only four values get zero for their joined frames. That is enough for the
    // csv, label and json writers; the CUE and chapter tests must fill them in, as those writers
    // take their times from them.
    a::CutList list;
    list.clips = std::move(clips);
    list.sample_rate = 1000;
    list.source = "Entrevista.mp3";
    list.joined_file = "trecho_unido.mp3";
    list.joined_format = "mp3";
    return list;
}

// A field is quoted when it holds a comma, a quote, a CR or an LF; a semicolon, a tab or an
// accented letter leaves it bare.
TEST(CsvList, FieldsAndTimes) {
    const struct {
        const char* what;
        a::ListedClip clip;
        // The duration is taken from the rounded times so that the three columns agree: 1.0004 and
        // 2.0006 give 2.001 - 1.000 = 1.001, where the raw difference of 1.0002 would print as
        // 1.000.
        const char* line;
    } cases[] = {
        {"plain", {1.5, 4.25, "abertura", "Bom dia."}, "1.500,4.250,2.750,abertura,Bom dia."},
        {"comma", {0, 1, "um, dois", ""}, "0.000,1.000,1.000,\"um, dois\","},
        {"quotes doubled", {0, 1, "o \"nome\"", "x"}, "0.000,1.000,1.000,\"o \"\"nome\"\"\",x"},
        {"line break kept inside quotes",
         {0, 1, "n", "linha 1\nlinha 2"},
         "0.000,1.000,1.000,n,\"linha 1\nlinha 2\""},
        {"carriage return", {0, 1, "a\rb", ""}, "0.000,1.000,1.000,\"a\rb\","},
        {"no quotes for other text",
         {0, 1, "ação; só", "ümlaut\t"},
         "0.000,1.000,1.000,ação; só,ümlaut\t"},
        {"milliseconds rounded to the nearest", {0.0004, 2.0006, "r", ""}, "0.000,2.001,2.001,r,"},
        {"duration from the rounded times", {1.0004, 2.0006, "d", ""}, "1.000,2.001,1.001,d,"},
        {"hours as seconds", {3723.5, 7384.125, "h", ""}, "3723.500,7384.125,3660.625,h,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows end in CR LF, the last one too, while a break inside a quoted field stays the LF it
        // was.
        EXPECT_EQ(a::csv_text(list_of({c.clip})),
                  std::string("inicio,fim,duracao,nome,texto\r\n") + c.line + "\r\n");
    }
}

// Having no clips is not an error for this writer.
TEST(CsvList, EmptyListIsTheHeaderAlone) {
    EXPECT_EQ(a::csv_text(list_of({})), "inicio,fim,duracao,nome,texto\r\n");
}

TEST(LabelList, OneLineAClipWithTabs) {
    // Six decimals keep 4.000001 apart from 4. A tab parts the fields and a line break ends the
    // label, so either one inside a name becomes a space; left in, it would add a field or start a
    // false line.
    EXPECT_EQ(a::labels_text(list_of({{0, 2.5, "um", ""},
                                      {3.25, 4.000001, "dois\tcom\ttabs", ""},
                                      {5, 6, "linha\nquebrada", ""}}),
                             "\n"),
              "0.000000\t2.500000\tum\n"
              "3.250000\t4.000001\tdois com tabs\n"
              "5.000000\t6.000000\tlinha quebrada\n");
}

TEST(CueSheet, TracksAtTheirPlacesInTheJoinedFile) {
    // Places in frames at 1000 a second: 0, 2.5 s, 61.02 s (61 s and 1.5 CD frames, which
    // rounds to 2), and 6000.987 s (100 minutes and 74 CD frames, nearest).
    a::CutList list = list_of({{10, 12.5, "Abertura", "", 0, 2500},
                               {20, 78.52, "O \"tema\"", "", 2500, 61020},
                               {80, 100, "Perguntas", "", 61020, 6000987},
                               {200, 201, "Fim", "", 6000987, 6001987}});
    // INDEX is minutes, seconds and 75ths of a second, taken from the joined place and not from
    // the clip's start in the recording: 2.5 s is 2 s and 37.5 frames, rounded up to 38. Minutes
    // never turn into hours, hence 100:00:74. A double quote in a track title becomes a single
    // one, since titles stand between double quotes.
    EXPECT_EQ(a::cue_text(list, "\n"),
              "TITLE \"Entrevista\"\n"
              "FILE \"trecho_unido.mp3\" MP3\n"
              "  TRACK 01 AUDIO\n    TITLE \"Abertura\"\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"O 'tema'\"\n    INDEX 01 00:02:38\n"
              "  TRACK 03 AUDIO\n    TITLE \"Perguntas\"\n    INDEX 01 01:01:02\n"
              "  TRACK 04 AUDIO\n    TITLE \"Fim\"\n    INDEX 01 100:00:74\n");
}

TEST(CueSheet, FileTypeFollowsTheFormat) {
    a::CutList list = list_of({{0, 1, "x", "", 0, 1000}});
    const struct {
        const char* format;
        const char* line;
    } cases[] = {{"mp3", "MP3"}, {"wav", "WAVE"}, {"aiff", "AIFF"}, {"flac", "WAVE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The FILE line is built from both the format and the file name, so the two change
        // together. flac is written as WAVE.
        list.joined_format = c.format;
        list.joined_file = std::string("j.") + c.format;
        EXPECT_NE(a::cue_text(list, "\n")
                      .find(std::string("FILE \"j.") + c.format + "\" " + c.line + "\n"),
                  std::string::npos);
    }
}

TEST(CueSheet, RefusesWhatTheFormatCannotHold) {
    std::vector<a::ListedClip> clips;
    for (int i = 0; i < 100; ++i) clips.push_back({i * 1.0, i + 1.0, "t", "", i * 1000, i * 1000});
    EXPECT_THROW_MSG(a::cue_text(list_of(clips), "\n"), std::invalid_argument,
                     "uma folha CUE tem no máximo 99 faixas, e são 100 trechos");
    // The limit itself must pass: 99 is the last track number of two digits.
    clips.resize(99);
    EXPECT_NO_THROW(a::cue_text(list_of(clips), "\n"));
    a::CutList quoted = list_of({{0, 1, "x", "", 0, 1000}});
    // A title can have its quotes swapped, but a file name so changed would point to another file;
    // the writer refuses it instead.
    quoted.joined_file = "o \"unido\".mp3";
    EXPECT_THROW_MSG(a::cue_text(quoted, "\n"), std::invalid_argument,
                     "o nome do arquivo unido tem aspas, que uma folha CUE não consegue "
                     "escrever: \"o \"unido\".mp3\"");
}

// The end of the last clip in the joined audio picks the shape of every line: 3599999 ms stays
// with minutes, while 3600000 takes hours even though its chapters start at 0 and 10 s. Times are
// cut, not rounded, so 65999 ms is 01:05.
TEST(VideoChapters, MinutesUnderAnHourAndHoursFromOne) {
    const struct {
        const char* what;
        std::vector<a::ListedClip> clips;
        const char* text;
    } cases[] = {
        {"under an hour: seconds truncated",
         {{5, 10, "Abertura", "", 0, 5999},
          {30, 90, "Tema", "", 5999, 65999},
          {100, 3000, "Linha\nnova", "", 65999, 3599999}},
         "00:00 Abertura\n00:05 Tema\n01:05 Linha nova\n"},
        {"an hour exactly takes hours",
         {{0, 10, "Um", "", 0, 10000}, {10, 3600, "Dois", "", 10000, 3600000}},
         "0:00:00 Um\n0:00:10 Dois\n"},
        {"past an hour",
         {{0, 10, "Um", "", 0, 3725000}, {10, 20, "Dois", "", 3725000, 40000000}},
         "0:00:00 Um\n1:02:05 Dois\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(a::chapters_text(list_of(c.clips), "\n"), c.text);
    }
}

TEST(JsonList, MembersInOrderAndTextAsGiven) {
    const std::string text =
        a::json_text(list_of({{1.5, 4, "um, \"dois\"", "linha\nduas"}, {4, 5.25, "", ""}}));
    // Whole seconds keep a decimal (4 is written 4.0), and an empty name or text is written as "",
    // not left out.
    EXPECT_EQ(text,
              "{\"formato\": \"marloft-trechos\", \"versao\": 1, \"audio\": \"Entrevista.mp3\", "
              "\"trechos\": [{\"start\": 1.5, \"end\": 4.0, \"duration\": 2.5, \"nome\": "
              "\"um, \\\"dois\\\"\", \"text\": \"linha\\nduas\"}, {\"start\": 4.0, \"end\": 5.25, "
              "\"duration\": 1.25, \"nome\": \"\", \"text\": \"\"}]}\n");
    EXPECT_NO_THROW(marloft::util::parse_json(text));
}

TEST(FfMetadata, ChaptersInFramesWithTitlesEscaped) {
    EXPECT_EQ(
        a::ffmetadata_text({{0, 44100, "Um = dois; #três \\ fim"}, {44100, 88200, "a\nb"}}, 44100),
        ";FFMETADATA1\n"
        "[CHAPTER]\nTIMEBASE=1/44100\nSTART=0\nEND=44100\n"
        "title=Um \\= dois\\; \\#três \\\\ fim\n"
        "[CHAPTER]\nTIMEBASE=1/44100\nSTART=44100\nEND=88200\ntitle=a b\n");
}

TEST(ListForms, NamesAndFiles) {
    const struct {
        const char* name;
        a::ListForm form;
        const char* file;
    } cases[] = {
        {"csv", a::ListForm::csv, "Aula_trechos.csv"},
        {"rotulos", a::ListForm::labels, "Aula_rotulos.txt"},
        {"cue", a::ListForm::cue, "trecho_unido.cue"},
        {"capitulos", a::ListForm::chapters, "Aula_capitulos.txt"},
        {"json", a::ListForm::json, "Aula_trechos.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a::list_form(c.name), c.form);
        // Only the CUE sheet takes the joined file's stem; the other four take the source's, with
        // a suffix.
        EXPECT_EQ(a::list_file_name(c.form, "Aula", "trecho_unido"), c.file);
    }
    // Names match by exact case. srt is a form the import reads but not one of these, and an
    // unknown name gives nullopt, not an exception.
    EXPECT_EQ(a::list_form("CSV"), std::nullopt);
    EXPECT_EQ(a::list_form("srt"), std::nullopt);
}

// The joined export copies each clip's span of frames one after another; the places must be
// those spans' sizes summed, even where milliseconds do not fall on whole frames.
TEST(JoinedFrames, PlacesAreTheSpansTheJoinCopies) {
    a::PcmSamples samples(2 * 44100 * 3);  // 3 s of stereo at 44.1 kHz
    // The values climb by one and wrap at 16 bits, so neighbouring samples differ and a clip
    // copied from a slightly wrong place shows in its first sample.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
    const a::DecodedAudio audio(44100, 2, std::move(samples));
    // The third clip ends past the 3 s of audio, and the fourth goes back to the start and
    // overlaps the first, so places must follow the list's order and not time. The second lasts
    // under a millisecond and may come to very few frames or none.
    const std::vector<a::Clip> clips = {
        {0.0011, 0.5013, ""}, {1.2, 1.2007, ""}, {2.5, 9.0, ""}, {0.0, 0.25, ""}};
    const auto places = a::joined_frames(audio, clips);
    const a::DecodedAudio joined = a::juntar_trechos(audio, clips);
    ASSERT_EQ(places.size(), clips.size());
    std::int64_t at = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        // Each place must begin where the one before ended, with no gap or overlap.
        EXPECT_EQ(places[i].from, at);
        const auto span =
            audio.span_ms(a::seconds_to_ms(clips[i].start), a::seconds_to_ms(clips[i].end));
        // The clip's first sample is where the joined audio has it.
        if (!span.empty()) {
            // from counts frames, and stereo samples are interleaved, so the left sample of frame
            // n is at 2n. An empty span has no first sample to compare.
            EXPECT_EQ(joined.samples()[static_cast<std::size_t>(places[i].from) * 2], span[0]);
        }
        at = places[i].to;
    }
    // The chain of places only proves itself consistent; this ties its end to the length of what
    // the join really copied.
    EXPECT_EQ(static_cast<std::size_t>(at), joined.frames());
    // 0.0011 s starts at frame 44 (1 ms) and 0.5013 s ends at frame 22094 (501 ms).
    EXPECT_EQ(places[0].to, 22094 - 44);
}

}  // namespace
