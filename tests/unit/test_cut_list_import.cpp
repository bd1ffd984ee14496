// Reading cut lists back: every form the writers make comes back as the same clips; files made
// by hand in each form, good and bad, with the line and the reason of each refusal; the forms
// that cannot come back; times as lists write them.
#include <gtest/gtest.h>

#include <string>

#include "audio/clip.h"
#include "audio/cut_list_import.h"
#include "audio/cut_lists.h"
#include "audio/srt.h"
#include "support/expect_throw.h"

namespace a = marloft::audio;

namespace {

// The default name says nothing of the form, so a test that leaves it out has the text recognised
// by its contents. audio_end is the length in seconds that the clips are held to; empty, no length
// is given.
a::ImportedList read(std::string_view text, std::string_view file = "lista.txt",
                     std::optional<double> audio_end = std::nullopt) {
    return a::read_cut_list(text, file, audio_end);
}

// The refusal's text, or "" when the text reads.
std::string refusal(std::string_view text, std::string_view file = "lista.txt",
                    std::optional<double> audio_end = std::nullopt) {
    // Both outcomes become one string, so a table row needs a single comparison: a file accepted
    // by mistake gives "" and differs from the message expected. The clips read are dropped. An
    // exception other than ListRefused leaves the helper and fails the calling test.
    try {
        read(text, file, audio_end);
        return "";
    } catch (const a::ListRefused& e) {
        return e.what();
    }
}

// Clips with what the forms must carry: names and texts with the separators, quotes, line
// breaks and markup of each form, times between milliseconds, and one more than an hour in.
// Written in another order than time's, as a list of clips picked out of order is.
const std::vector<a::ListedClip> kClips = {
    {12.25, 14.5, "Fim, \"enfim\"", "Até logo; <fim> & mais\nsegunda linha", 0, 0},
    {0.0004, 2.0006, "abertura", "Bom dia, pessoal.", 0, 0},
    {2.0006, 9.125, "ação", "", 0, 0},
    {3723.5, 3800.125, "", "uma hora depois", 0, 0},
};

// Each writer's text goes straight to the reader, and what returns is compared with kClips cut
// down to what that form can hold. The bytes in between are not checked here, so a writer and its
// reader changed together still pass while they agree.
TEST(ListImport, EveryWrittenFormComesBackAsTheSameClips) {
    a::CutList list;
    list.clips = kClips;
    list.source = "Aula.mp3";
    a::Clips cues;
    // A cue is given times and text but no name, which is why the srt and vtt rows expect every
    // name to come back empty.
    for (const auto& c : kClips) cues.push_back({c.start, c.end, c.text});
    const struct {
        const char* what;
        std::string text;
        a::ImportForm form;
        // A false flag means the field must come back as "", not that it goes unchecked. Labels
        // keep the name and lose the text; srt and vtt do the reverse.
        bool names, texts;
    } cases[] = {
        {"csv", a::list_text(a::ListForm::csv, list, "\r\n"), a::ImportForm::csv, true, true},
        {"labels", a::list_text(a::ListForm::labels, list, "\n"), a::ImportForm::labels, true,
         false},
        {"labels with CR LF", a::list_text(a::ListForm::labels, list, "\r\n"),
         a::ImportForm::labels, true, false},
        {"json", a::list_text(a::ListForm::json, list, "\n"), a::ImportForm::json, true, true},
        {"srt", a::srt_text(cues, "\r\n"), a::ImportForm::srt, false, true},
        {"vtt", a::vtt_text(cues, "\n"), a::ImportForm::vtt, false, true},
    };
    // In time order, as the import gives them.
    const std::vector<std::size_t> order = {1, 2, 0, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No file name is passed, so the six texts must be told apart by their contents; a wrong
        // guess shows first in the form check below.
        const a::ImportedList got = read(c.text);
        EXPECT_EQ(got.form, c.form);
        // A wrong count ends the test here, because the loop below indexes got.clips by the
        // expected length.
        ASSERT_EQ(got.clips.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE(i);
            // order holds positions in kClips sorted by start (0.0004, 2.0006, 12.25 and 3723.5
            // s), so the import is expected to sort what was written out of order.
            const a::ListedClip& want = kClips[order[i]];
            // Equality would fail, as the csv keeps whole milliseconds: 2.0006 is written as 2.001
            // and comes back 0.0004 away, within the margin. That time ends one clip and starts
            // another; both sides round alike, so the two still touch and are not refused as
            // overlapping.
            EXPECT_NEAR(got.clips[i].start, want.start, 0.001);
            EXPECT_NEAR(got.clips[i].end, want.end, 0.001);
            EXPECT_EQ(got.clips[i].name, c.names ? want.name : "");
            EXPECT_EQ(got.clips[i].text, c.texts ? want.text : "");
        }
    }
}

TEST(ListImport, FilesMadeByHandThatRead) {
    const struct {
        const char* what;
        std::string text;
        std::vector<a::ImportedClip> clips;  // start, end, name, text, checked, line
    } cases[] = {
        {"csv: columns in another order, English names, unknown ones left alone",
         "Name,Notes,End,Start\nintro,x,2,0.5\n",
         {{0.5, 2, "intro", "", {}, 2}}},
        {"csv: accented capitals in the header, blank lines and blank rows skipped",
         "\n\"INÍCIO\",FIM,Título\n\n0,1,um\n,,\n",
         {{0, 1, "um", "", {}, 4}}},
        {"csv: a decimal comma in quotes, a clock, spaces around fields",
         "inicio,fim,nome\n\"1,5\", 0:02.25 ,  dois  \n",
         {{1.5, 2.25, "dois", "", {}, 2}}},
        {"csv: semicolons and decimal commas, as a spreadsheet in Portuguese saves it",
         "inicio;fim;nome;texto\r\n1,5;3;a;b, c\r\n",
         {{1.5, 3, "a", "b, c", {}, 2}}},
        {"csv: tabs, and a text over two lines counts its first",
         "inicio\tfim\ttexto\n0\t1\t\"um\r\ndois\"\n2\t3\tx\n",
         {{0, 1, "", "um\ndois", {}, 2}, {2, 3, "", "x", {}, 4}}},
        {"csv: trailing empty fields past the header, missing name and text",
         "inicio,fim,nome,texto\n0,1,,,,\n2,3\n",
         {{0, 1, "", "", {}, 2}, {2, 3, "", "", {}, 3}}},
        {"csv: a byte order mark", "\xEF\xBB\xBFinicio,fim\n0,1\n", {{0, 1, "", "", {}, 2}}},
        {"labels: a spectral line, a label without a name, decimal commas, out of order",
         "5\t6\tseis\n\\\t100.0\t2000.0\n0,5\t1,25\n",
         {{0.5, 1.25, "", "", {}, 3}, {5, 6, "seis", "", {}, 1}}},
        {"srt: no number, a cue without text, no line break at the end",
         "00:00:01,000 --> 00:00:02,500\nOlá\n\n2\n00:00:03.000 --> 00:00:04,000\n\n3\n"
         "00:00:05,000 --> 00:00:06,000 X1:10 X2:20\n<i>fim</i>",
         {{1, 2.5, "", "Olá", {}, 1}, {3, 4, "", "", {}, 5}, {5, 6, "", "<i>fim</i>", {}, 8}}},
        {"vtt: header text, notes, style, identifiers, settings, tags and references",
         "WEBVTT - aula\nKind: captions\n\nSTYLE\n::cue { color: red }\n\nNOTE uma nota\n"
         "sobre nada\n\ncue-1\n00:01.000 --> 00:02.000 align:start\n<v Ana>Olá &amp; "
         "<b>tchau</b>&#33;</v>\n&lt;3 &nbsp;x &foo;\n\n1:00:00.000 --> 1:00:01.500\nhora\n",
         {{1, 2, "", "Olá & tchau!\n<3 \xC2\xA0x &foo;", {}, 11},
          {3600, 3601.5, "", "hora", {}, 15}}},
        {"json: a project's clips, with their ticks",
         "{\"versao\": 1, \"trechos\": [\n  {\"id\": \"c1\", \"inicio\": 0, \"fim\": 1.5, "
         "\"texto\": \"t\", \"nome\": \"n\", \"marcado\": false},\n  {\"inicio\": 2, \"fim\": 3, "
         "\"nome\": null, \"marcado\": true}\n]}",
         {{0, 1.5, "n", "t", false, 2}, {2, 3, "", "", true, 3}}},
        {"json: a bare array, the last \"trechos\" of two",
         "[{\"start\": 1, \"end\": 2}]",
         {{1, 2, "", "", {}, 1}}},
        {"json: the last of two \"trechos\" members counts",
         "{\"trechos\": [{\"start\": 9, \"end\": 10}],\n\"trechos\": [\n{\"start\": 1, \"end\": "
         "2}]}",
         {{1, 2, "", "", {}, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the try so that the checks after it can use it. A refusal is reported
        // with its own text and moves on to the next row, where comparing an empty list would only
        // hide the reason.
        a::ImportedList got;
        try {
            got = read(c.text);
        } catch (const a::ListRefused& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // Unlike a refusal, a wrong count ends the whole test, later rows included, since the
        // indexing below needs equal sizes.
        ASSERT_EQ(got.clips.size(), c.clips.size());
        for (std::size_t i = 0; i < c.clips.size(); ++i) {
            SCOPED_TRACE(i);
            // EXPECT_DOUBLE_EQ allows only a few units in the last place, far tighter than the
            // 0.001 of the round trip: no writer has rounded these times, so "1,5" must read as
            // 1.5.
            EXPECT_DOUBLE_EQ(got.clips[i].start, c.clips[i].start);
            EXPECT_DOUBLE_EQ(got.clips[i].end, c.clips[i].end);
            EXPECT_EQ(got.clips[i].name, c.clips[i].name);
            EXPECT_EQ(got.clips[i].text, c.clips[i].text);
            // In this table a tick comes from the json member "marcado", expected as false or true
            // just as given; {} is the value expected where that member is absent.
            EXPECT_EQ(got.clips[i].checked, c.clips[i].checked);
            EXPECT_EQ(got.clips[i].line, c.clips[i].line);
        }
    }
}

TEST(ListImport, BadFilesAreRefusedWithEachLineAndWhy) {
    // The shared end of each "não é um tempo" message. It opens with a space and closes with the
    // full stop, so a row adds only the quoted text before it and the line break after it.
    const std::string time_help = " (use segundos, como 12.5, ou um relógio, como 1:02:03.5).";
    const struct {
        const char* what;
        std::string text;
        // The CUE and chapters rows use the names that list_file_name gives those lists,
        // trecho_unido.cue and Aula_capitulos.txt.
        std::string file;
        std::string refusal;
    } cases[] = {
        {"csv: end before start, and an empty clip", "inicio,fim,nome\n0,1,a\n5,3,b\n7,7,c\n",
         "l.csv",
         "linha 3: o fim vem antes do início (início 5 s, fim 3 s).\n"
         "linha 4: o fim é igual ao início: o trecho não dura nada (7 s)."},
        {"csv: times that are not times", "inicio,fim\n1e3,2\n0,\n-,1\n1.234,5;3\n1:75,2\n",
         "l.csv",
         "linha 2: o início não é um tempo: \"1e3\"" + time_help + "\nlinha 3: falta o fim.\n" +
             "linha 4: o início não é um tempo: \"-\"" + time_help +
             "\nlinha 5: o fim não é um tempo: \"5;3\"" + time_help +
             "\nlinha 6: o início não é um tempo: \"1:75\"" + time_help},
        {"csv: an unquoted decimal comma gives one field too many", "inicio,fim,nome\n1,5,3,a\n",
         "l.csv",
         "linha 2: há 4 campos, e o cabeçalho tem 3. Uma vírgula dentro de um campo pede o "
         "campo entre aspas; num tempo, use ponto (12.5)."},
        {"csv: too few fields", "nome,inicio,fim\na,1\n", "l.csv",
         "linha 2: faltam campos: há 2, e o cabeçalho tem 3."},
        {"csv: text after a closing quote, then a quote left open",
         "inicio,fim,nome\n0,1,\"a\"b\n2,3,\"sem fim\n4,5,c\n", "l.csv",
         "linha 2: há texto depois das aspas que fecham o campo 3; um campo entre aspas termina "
         "nelas (aspas dentro dele se escrevem dobradas: \"\").\n"
         "linha 3: as aspas abertas no campo 3 não se fecham até o fim do arquivo."},
        {"csv: no header", "0,1,a\n", "lista.csv",
         "linha 1: a primeira linha deve ser o cabeçalho das colunas, como "
         "inicio,fim,duracao,nome,texto (ao menos inicio e fim)."},
        {"csv: overlapping clips, named by both lines", "inicio,fim\n0,5\n10,12\n4,6\n", "l.csv",
         "linha 4: o trecho começa em 4 s, antes do fim do trecho da linha 2 (5 s): os trechos "
         "não podem se sobrepor."},
        {"labels: a line without its end, a negative start", "0\n-1\t2\tx\n", "r.txt",
         "linha 1: falta o fim: uma linha de rótulo é início<TAB>fim<TAB>rótulo.\n"
         "linha 2: o início é negativo (-1 s)."},
        {"srt: a block without times, a bad time",
         "1\n00:00:01,000 --> 00:00:02,000\num\n\n2\ndois\n\n3\n00:00:03,000 --> 00:00:0x,000\n"
         "três\n",
         "l.srt",
         "linha 5: falta a linha de tempos da legenda (como 00:00:01,000 --> 00:00:04,000).\n"
         "linha 9: o fim não é um tempo: \"00:00:0x,000\"" +
             time_help},
        {"vtt: a cue whose end comes first", "WEBVTT\n\n00:05.000 --> 00:04.000\nx\n", "l.vtt",
         "linha 3: o fim vem antes do início (início 5 s, fim 4 s)."},
        {"json: bad items on their own lines",
         "{\"trechos\": [\n{\"start\": 0, \"end\": 1},\n{\"start\": \"2\", \"end\": 3},\n"
         "{\"end\": 4, \"nome\": 5},\n7,\n{\"start\": 8, \"end\": 9, \"marcado\": 1}\n]}",
         "l.json",
         "linha 3: o início do trecho 2 não é um número: \"2\".\n"
         "linha 4: o trecho 3 não tem o início (\"start\" ou \"inicio\").\n"
         "linha 4: o nome do trecho 3 não é um texto: 5.\n"
         "linha 5: o trecho 4 não é um objeto.\n"
         "linha 6: \"marcado\" do trecho 5 não é true nem false: 1."},
        {"json: not JSON", "{\"trechos\": [\n{\"start\": 0,,}]}", "l.json",
         "linha 2: o texto não é JSON válido a partir daqui."},
        {"json: neither a list nor a project", "{\"clips\": []}", "l.json",
         "o JSON não é uma lista de trechos nem um projeto do Marloft: falta a lista "
         "\"trechos\"."},
        {"json: no clips", "{\"trechos\": []}", "l.json", "a lista não tem nenhum trecho."},
        {"empty", "\n \r\n", "l.csv", "o arquivo está vazio: não há trechos para importar."},
        {"a CUE sheet", "TITLE \"Aula\"\nFILE \"trecho_unido.mp3\" MP3\n  TRACK 01 AUDIO\n",
         "trecho_unido.cue",
         "uma folha CUE dá os lugares dos trechos no arquivo unido, não na gravação, e não volta "
         "a ser uma lista de trechos. Importe a lista em CSV, em rótulos, em legenda (SRT ou "
         "WebVTT) ou em JSON."},
        {"chapters", "00:00 Abertura\n01:05 Tema\n", "Aula_capitulos.txt",
         "uma lista de capítulos dá os lugares dos trechos no arquivo unido, não na gravação, e "
         "não volta a ser uma lista de trechos. Importe a lista em CSV, em rótulos, em legenda "
         "(SRT ou WebVTT) ou em JSON."},
        {"something else", "Querido diário,\nhoje cortei áudio.\n", "notas.txt",
         "o arquivo não parece uma lista de trechos: a lista é um CSV com o cabeçalho "
         "inicio,fim,..., uma faixa de rótulos (início<TAB>fim<TAB>rótulo), uma legenda SRT ou "
         "WebVTT, ou o JSON de uma lista ou de um projeto."},
        {"UTF-16", "\xFF\xFEi\0n\0", "l.csv",
         "o arquivo está em UTF-16; salve-o como UTF-8 e importe de novo."},
        {"Latin-1, named by its line", "inicio,fim,nome\n0,1,a\n1,2,a\xE7\xE3o\n", "l.csv",
         "linha 3: o texto não está em UTF-8; salve o arquivo como UTF-8 e importe de novo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.text, c.file), c.refusal);
    }
}

TEST(ListImport, ClipsMustLieInsideTheAudio) {
    // Against 10 s of audio the first clip ends 0.0005 s late and passes, while the second ends
    // 0.5 s late and is refused. The second also starts past the audio's end, yet a single message
    // comes, about its end.
    const std::string csv = "inicio,fim\n0,10.0005\n10.0005,10.5\n";
    EXPECT_EQ(refusal(csv, "l.csv", 10.0),
              "linha 3: o trecho termina em 10.5 s, depois do fim "
              "do áudio (10 s).");
    // An end rounded a little past the audio's end is the end.
    EXPECT_EQ(read(csv, "l.csv", 10.5).clips.size(), 2u);
}

TEST(ListImport, ManyProblemsAreCountedPastTheFirstOnes) {
    std::string csv = "inicio,fim\n";
    for (int i = 0; i < 13; ++i) csv += "2,1\n";
    const std::string text = refusal(csv, "l.csv");
    EXPECT_TRUE(text.starts_with("linha 2: o fim vem antes do início")) << text;
    EXPECT_TRUE(
        text.ends_with("linha 11: o fim vem antes do início (início 2 s, fim 1 s).\n"
                       "… e mais 3 problemas."))
        << text;
}

TEST(ListImport, NoMoreClipsThanACutMayHave) {
    std::string labels;
    // The <= makes 20001 clips, one past the limit. Each runs from i to i.5 s, so no two touch or
    // overlap and their number is the only reason to refuse.
    for (int i = 0; i <= 20000; ++i)
        labels += std::to_string(i) + "\t" + std::to_string(i) + ".5\n";
    EXPECT_EQ(refusal(labels), "a lista tem 20001 trechos, e o limite é 20000.");
}

// The rows fix the grammar: digits on both sides of the decimal mark, a point or a comma but not
// both; at most three clock fields; every field after a colon under 60. The first field has no
// such bound, so 90:00 is 90 × 60 = 5400 s. A negative time parses here, though a list refuses it
// as a start.
TEST(ListTime, SecondsAndClocks) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"12", 12.0},
        {"12.5", 12.5},
        {"12,5", 12.5},
        {"-0.25", -0.25},
        {"1:02.5", 62.5},
        {"90:00", 5400.0},
        {"1:02:03,25", 3723.25},
        {"00:00:01,000", 1.0},
        {"", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"+5", std::nullopt},
        {"1e3", std::nullopt},
        {"inf", std::nullopt},
        {"1.234,5", std::nullopt},
        {"1:60", std::nullopt},
        {"1:60:00", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"12345678901", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Plain equality will do because every expected value is exact in binary: 1:02:03,25 is
        // 3600 + 120 + 3.25 = 3723.25.
        EXPECT_EQ(a::parse_list_time(c.text), c.seconds);
    }
}

}  // namespace
