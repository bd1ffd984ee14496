// POST /api/legenda and POST /api/exportar_srt over real HTTP, with the local fake of the
// transcription service: the cues, the SRT file's name and bytes, and the failures.
#include <gtest/gtest.h>

#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/fake_groq.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Also used by the failure table to tell the one case whose reply carries a kind.
const std::string kNoKey = "Chave do Groq não configurada. Informe sua chave no app.";

// Uploads go to the service itself, while the transcription comes from a local fake whose reply
// each test sets. Both are shared by the whole process, so tests count requests from where they
// began.
class Legenda : public ::testing::Test {
  protected:
    void SetUp() override {
        route_service();
        // Set again before each test, because the table of failures changes the key or takes it
        // away.
        set_legacy_key("gsk_legado");
    }
    // Runs after failed requests too, so every path through the route has to delete its temporary
    // copy of the upload.
    void TearDown() override { EXPECT_TRUE(temp_copies().empty()); }

    HttpReply legenda(const std::optional<std::string>& nome, const std::optional<std::string>& cfg,
                      const std::string& reply) {
        // Must come before the upload, as the route calls the fake while it is handling the
        // request.
        route_service().groq->set_reply(200, reply);
        return upload(read_file(route_service().speech), nome, cfg, "/api/legenda");
    }
};

// Five sentences of 1.5 s with gaps of 0.5 s, then one of 3.5 s: the fallbacks (6, 3, 10)
// and grouping's own (20, 1, 600) cut them differently.
const std::string kSentences = R"({"segments": [
    {"start": 0.0, "end": 1.5, "text": "Olá"}, {"start": 2.0, "end": 3.5, "text": "a todos"},
    {"start": 4.0, "end": 5.5, "text": "bem-vindos"}, {"start": 6.0, "end": 7.5, "text": "ao"},
    {"start": 8.0, "end": 9.5, "text": "programa"}, {"start": 10.0, "end": 13.5, "text": "hoje"}]})";

// Each configuration is sent with the same sentences, so any difference between the cues comes
// from the settings alone.
TEST_F(Legenda, CuesAndTheirSrt) {
    struct Case {
        std::optional<std::string> cfg;
        std::string cues;      // the reply's "cues", as text
        std::string language;  // the language field sent, "" for none
    };
    // With a target of 6 the spans from 0 are 1.5, 3.5, 5.5 and 7.5 s, so the cue closes at 7.5
    // and the rest makes a second one. With a target of 3 it closes at 3.5. With a null target of
    // 20 the maximum of 10 decides: adding "hoje" would make 13.5 s, so the cue ends at 9.5.
    const std::vector<Case> cases = {
        // Fallbacks 6 / 3 / 10: a cue closes once it reaches 6 s.
        {std::nullopt,
         R"([{"start": 0.0, "end": 7.5, "text": "Olá a todos bem-vindos ao"}, )"
         R"({"start": 8.0, "end": 13.5, "text": "programa hoje"}])",
         ""},
        {"{}",
         R"([{"start": 0.0, "end": 7.5, "text": "Olá a todos bem-vindos ao"}, )"
         R"({"start": 8.0, "end": 13.5, "text": "programa hoje"}])",
         ""},
        {R"({"target_duration": 3, "min_duration": 1, "language": "pt"})",
         R"([{"start": 0.0, "end": 3.5, "text": "Olá a todos"}, )"
         R"({"start": 4.0, "end": 7.5, "text": "bem-vindos ao"}, )"
         R"({"start": 8.0, "end": 13.5, "text": "programa hoje"}])",
         "pt"},
        {R"({"language": "", "target_duration": null})",  // null: grouping's own 20 s
         R"([{"start": 0.0, "end": 9.5, "text": "Olá a todos bem-vindos ao programa"}, )"
         R"({"start": 10.0, "end": 13.5, "text": "hoje"}])",
         ""},
    };
    for (const auto& c : cases) {
        // The fake keeps the requests of earlier tests, so only the increase is meaningful.
        const std::size_t before = route_service().groq->requests().size();
        const auto reply = legenda("Entrevista.mp3", c.cfg, kSentences);
        const Json body = json_of(reply);
        // The token differs each time, so it is taken from the reply and put back into the
        // expected text; the rest is then compared byte for byte.
        const std::string token = body.value("token", "");
        EXPECT_EQ(reply.body, "{\"token\": \"" + token +
                                  "\", \"nome\": \"Entrevista.mp3\", \"cues\": " + c.cues + "}");
        const auto requests = route_service().groq->requests();
        // One upload means one call to the service: a short file is neither split nor sent again.
        // Fatal, because the last request is examined next.
        ASSERT_EQ(requests.size(), before + 1);
        const std::string& sent = requests.back().body;
        const bool has_language = sent.find("name=\"language\"") != std::string::npos;
        // An empty language is left out of the request altogether instead of being sent as an
        // empty field.
        EXPECT_EQ(has_language, !c.language.empty()) << reply.body;
        if (has_language) {
            // In the multipart body a value stands between the blank line after its headers and
            // the next line break, so this checks the whole value and not a part of a longer one.
            EXPECT_NE(sent.find("\r\n\r\n" + c.language + "\r\n"), std::string::npos);
        }
        EXPECT_EQ(requests.back().header("Authorization"), "Bearer gsk_legado");
        const auto session = web_server::find_session(token);
        ASSERT_TRUE(session);
        // Subtitle sessions keep no audio: an export needs only the cues and the name.
        EXPECT_FALSE(session->audio);
    }
}

// The limit is lowered so that an ordinary test file is far over it. The recording must then go
// out in pieces, and each piece's times must be moved to its place in the whole.
TEST_F(Legenda, AFileFarPastTheServicesCapIsTranscribedInPiecesAndReadsAsOne) {
    // Made once and left in the shared media folder, since building a long recording is slow.
    const fs::path file = route_service().media / "aula-longa.wav";
    if (!fs::exists(file)) make_audio_file(file, lecture_stretches());

    FakeGroq& groq = *route_service().groq;
    constexpr std::uint64_t kCap = 120 * 1024;
    // Held in an optional so that the variable can be put back before the end of the test.
    std::optional<ScopedEnv> cap(std::in_place, "MARLOFT_GROQ_MAX_BYTES", std::to_string(kCap));
    // The fake enforces the same 122880 bytes, so a piece that is too large would be turned away
    // and not quietly accepted.
    groq.set_max_body(kCap);
    const std::size_t before = groq.requests().size();
    // Every piece gets the same sentence at 1 to 2 s of its own time. Without the shift to the
    // piece's start, all cues would lie on top of each other.
    groq.set_reply_for([](const RecordedRequest&) {
        return std::string(R"({"segments": [{"start": 1.0, "end": 2.0, "text": "frase"}]})");
    });
    // Cues of one sentence each.
    const auto reply =
        upload(read_file(file), "aula-longa.wav",
               R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 2})", "/api/legenda");
    // Both limits are lifted before any assertion, because a failing ASSERT leaves the function at
    // once and would keep the small limit in the shared fake.
    cap.reset();
    groq.set_max_body(UINT64_MAX);

    const Json cues = json_of(reply).value("cues", Json::array());
    // The number of pieces is not fixed here, since it depends on how well the audio compresses;
    // it is read from the requests made.
    const std::size_t pieces = groq.requests().size() - before;
    EXPECT_GE(pieces, 3u) << reply.body;
    // One sentence a piece and a target of 1 s give one cue a piece, so a missing or doubled piece
    // shows as a different count.
    ASSERT_EQ(cues.size(), pieces) << reply.body;
    // One sentence a second into each piece, at increasing times across the whole file.
    EXPECT_NEAR(cues[0]["start"].get<double>(), 1.0, 0.01);
    for (std::size_t i = 1; i < cues.size(); ++i) {
        // Starts more than 5 s after the previous end. Unshifted times would fail at once, as each
        // start would be 1.0 again.
        EXPECT_GT(cues[i]["start"].get<double>(), cues[i - 1]["end"].get<double>() + 5) << i;
        EXPECT_LT(cues[i]["end"].get<double>(), 120.0);
    }
}

// The service's single segment hides the pauses, so the route has to find them in the audio itself
// and share the words among the parts.
TEST_F(Legenda, ACueLongerThanTheMaximumIsDividedAtTheSilencesOfTheFile) {
    // One segment over the whole of `speech` (tones at 0-3, 4-6.5 and 7.5-9.5 s), as the
    // service gives a stretch it heard as one sentence.
    const std::string words = "um dois três quatro cinco seis sete oito nove dez";
    const std::string segment =
        R"({"segments": [{"start": 0.0, "end": 9.5, "text": ")" + words + R"("}]})";
    // The segment lasts 9.5 s, over the maximum of 5, so it must be divided. Its longest part
    // between silences is 3 s and needs no further cut.
    const Json reply =
        json_of(legenda("Aula.mp3", R"({"max_duration": 5, "target_duration": 3})", segment));
    const Json& cues = reply["cues"];
    ASSERT_EQ(cues.size(), 3u) << reply.dump();
    // Each part ends where a silence begins and the next starts where it ends.
    const double bounds[3][2] = {{0.0, 3.0}, {4.0, 6.5}, {7.5, 9.5}};
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(cues[i]["start"].get<double>(), bounds[i][0], 0.01) << i;
        EXPECT_NEAR(cues[i]["end"].get<double>(), bounds[i][1], 0.01) << i;
        // Joined with single spaces, the parts must give back the sentence, so no word is lost,
        // repeated or moved by the division.
        joined += (i ? " " : "") + cues[i]["text"].get<std::string>();
    }
    EXPECT_EQ(joined, words);
    // Under the maximum nothing is divided; a gap of null is none, not an error.
    const Json whole = json_of(legenda("Aula.mp3", R"({"min_gap": null})", segment));
    // With the default maximum of 10 the 9.5 s stay in one cue, silences or not.
    ASSERT_EQ(whole["cues"].size(), 1u) << whole.dump();
    EXPECT_EQ(whole["cues"][0]["text"], words);
}

TEST_F(Legenda, ExportWritesTheSrtNamedAfterTheUpload) {
    const TempDir out;
    const std::string token =
        json_of(legenda("Entrevista.mp3", "{}", kSentences)).value("token", "");
    // Line breaks are those of the platform. A blank line stands between the cues, and the file
    // ends with one line break after the last text.
    const std::string expected = native_line_breaks(
        "1\n00:00:00,000 --> 00:00:07,500\nOlá a todos bem-vindos ao\n\n"
        "2\n00:00:08,000 --> 00:00:13,500\nprograma hoje\n");
    for (int round = 0; round < 2; ++round) {  // a second export replaces the file
        const auto reply =
            post_json("/api/exportar_srt",
                      util::json_text(Json{{"token", token}, {"pasta", out.path().string()}}));
        EXPECT_EQ(reply.body, "{\"ok\": true, \"pasta\": " + util::json_text(out.path().string()) +
                                  ", \"arquivo\": \"Entrevista_legenda.srt\"}");
    }
    EXPECT_EQ(read_file(out / "Entrevista_legenda.srt"), expected);
    // Exactly one entry: the second export made no numbered copy and left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);

    // Without "nome", "audio"; into the default folder, made when missing.
    const fs::path folder = route_service().home / "Marloft" / "legendas";
    // Removed first, so that the export has to make the default folder again.
    fs::remove_all(folder);
    const std::string unnamed =
        json_of(legenda(std::nullopt, std::nullopt, kSentences)).value("token", "");
    // An empty folder in the request means the default one, and the reply tells which folder that
    // is.
    const auto reply =
        post_json("/api/exportar_srt", util::json_text(Json{{"token", unnamed}, {"pasta", ""}}));
    EXPECT_EQ(reply.body, "{\"ok\": true, \"pasta\": " + util::json_text(folder.string()) +
                              ", \"arquivo\": \"audio_legenda.srt\"}");
    EXPECT_EQ(read_file(folder / "audio_legenda.srt"), expected);
}

// Once reading limits are given, cues are cut by the length of their text and not just by time,
// and their times are worked out again from the characters.
TEST_F(Legenda, ReadingLimitsMakeLinesAndTheExportWritesWebVtt) {
    const TempDir out;
    const std::string sentences = R"({"segments": [
        {"start": 0.0, "end": 2.0, "text": "Bom dia a todos e sejam muito bem-vindos"},
        {"start": 2.0, "end": 4.0, "text": "ao nosso programa de hoje"}]})";
    const auto reply = legenda("Aula.mp3",
                               R"({"target_duration": 6, "chars_per_line": 20, )"
                               R"("lines_per_cue": 2, "chars_per_second": 20})",
                               sentences);
    const Json body = json_of(reply);
    // Two cues of two balanced lines; the second sentence's words join the first cue's rest,
    // and the time is shared by characters (29 and 36 of 65 in 4 s), the first ending the
    // default gap of 80 ms before the second.
    ASSERT_EQ(body["cues"].size(), 2u) << reply.body;
    // Each line holds at most 20 characters and each cue two lines. The counts behind the times
    // include the line break as one character: 15 + 1 + 13 = 29 here and 19 + 1 + 16 = 36 in the
    // next cue.
    EXPECT_EQ(body["cues"][0]["text"], "Bom dia a todos\ne sejam muito");
    EXPECT_EQ(body["cues"][1]["text"], "bem-vindos ao nosso\nprograma de hoje");
    // Comes to 1.7846 - 0.08 = 1.7046 s, which the file below shows rounded to 1.705. The next cue
    // starts at 1.7846, written as 1.785.
    EXPECT_NEAR(body["cues"][0]["end"].get<double>(), 4.0 * 29 / 65 - 0.08, 1e-9);
    EXPECT_NEAR(body["cues"][1]["start"].get<double>(), 4.0 * 29 / 65, 1e-9);
    // Exact, since the end of the last cue is taken from the service and not calculated from
    // characters.
    EXPECT_EQ(body["cues"][1]["end"], 4.0);

    const std::string token = body.value("token", "");
    const auto written =
        post_json("/api/exportar_srt",
                  util::json_text(
                      Json{{"token", token}, {"pasta", out.path().string()}, {"formato", "vtt"}}));
    // The format chooses the extension; without it the export writes SRT, as the other tests do.
    EXPECT_EQ(json_of(written).value("arquivo", ""), "Aula_legenda.vtt") << written.body;
    EXPECT_EQ(read_file(out / "Aula_legenda.vtt"),
              native_line_breaks(
                  "WEBVTT\n\n00:00:00.000 --> 00:00:01.705\nBom dia a todos\ne sejam muito\n"
                  "\n00:00:01.785 --> 00:00:04.000\nbem-vindos ao nosso\nprograma de hoje\n"));

    // Limits the route cannot use, and a format it does not write.
    for (const char* cfg : {R"({"chars_per_line": 0})", R"({"lines_per_cue": 1.5})",
                            R"({"chars_per_second": "rápido"})"}) {
        // Only that there is an error is checked here, not its words.
        EXPECT_FALSE(json_of(legenda("Aula.mp3", cfg, sentences)).value("error", "").empty())
            << cfg;
    }
    const auto refused =
        post_json("/api/exportar_srt",
                  util::json_text(
                      Json{{"token", token}, {"pasta", out.path().string()}, {"formato", "ass"}}));
    EXPECT_EQ(json_of(refused).value("error", "").rfind("Exportar: formato de legenda", 0), 0u)
        << refused.body;
}

// Cues sent along with an export are written in place of those of the session, after their text is
// tidied and their times are checked.
TEST_F(Legenda, CuesEditedOnThePageAreWrittenAsShown) {
    const TempDir out;
    const std::string token =
        json_of(legenda("Entrevista.mp3", "{}", kSentences)).value("token", "");
    // The token is still needed, because the file's name comes from the session.
    const auto save = [&](const Json& cues) {
        return json_of(
            post_json("/api/exportar_srt",
                      util::json_text(
                          Json{{"token", token}, {"pasta", out.path().string()}, {"cues", cues}})));
    };
    // The spaces around each line go, and so does the empty line, which in an SRT file would end
    // the cue early. The second cue starts exactly where the first ends, which is allowed.
    const Json edited =
        Json::array({{{"start", 0.25}, {"end", 1.5}, {"text", " Olá\r\n\r\n mundo "}},
                     {{"start", 1.5}, {"end", 3}, {"text", "fim"}}});
    EXPECT_EQ(save(edited).value("arquivo", ""), "Entrevista_legenda.srt");
    EXPECT_EQ(read_file(out / "Entrevista_legenda.srt"),
              native_line_breaks("1\n00:00:00,250 --> 00:00:01,500\nOlá\nmundo\n\n"
                                 "2\n00:00:01,500 --> 00:00:03,000\nfim\n"));

    // Lists that could not have come from the page leave the file as it was.
    const std::vector<std::pair<Json, std::string>> bad = {
        {Json("texto"), "cues deve ser uma lista"},
        {Json::array({{{"start", "0"}, {"end", 1}}}), "legenda 1: início e fim"},
        {Json::array({{{"start", 2}, {"end", 1}}}), "legenda 1: o fim deve vir depois"},
        {Json::array({{{"start", 0}, {"end", 2}}, {{"start", 1}, {"end", 3}}}),
         "legenda 2: começa antes do fim"},
    };
    for (const auto& [cues, message] : bad) {
        // Cues are numbered from 1 in the messages, and the one named is where the trouble shows:
        // for an overlap it is the later cue.
        EXPECT_EQ(save(cues).value("error", "").rfind("Exportar: " + message, 0), 0u)
            << cues.dump();
    }
    // "mundo" is only in the edited text, so finding it shows that none of the refused lists was
    // written over the file.
    EXPECT_NE(read_file(out / "Entrevista_legenda.srt").find("mundo"), std::string::npos);
}

TEST_F(Legenda, AFileThereIsNamedBeforeAnythingIsWrittenAndKeptWhenAsked) {
    const TempDir out;
    const fs::path folder = out / "ainda não existe";
    // Takes the names of the uploads and needs no token, so the page can ask before anything has
    // been transcribed.
    const auto existing = [&](const Json& nomes, const char* format = "srt") {
        return post_json("/api/legenda/existentes",
                         util::json_text(Json{
                             {"pasta", folder.string()}, {"formato", format}, {"nomes", nomes}}))
            .body;
    };
    const Json both = Json::array({"Entrevista.mp3", "Outra.wav"});
    // Asked before a transcription: the folder is not made by asking.
    EXPECT_EQ(existing(both), R"({"arquivos": ["Entrevista_legenda.srt", "Outra_legenda.srt"], )"
                              R"("existentes": []})");
    EXPECT_FALSE(fs::exists(folder));

    const std::string token =
        json_of(legenda("Entrevista.mp3", "{}", kSentences)).value("token", "");
    // "manter" is left out rather than sent as false, which tests what happens by default.
    const auto save = [&](bool keep) {
        Json body{{"token", token}, {"pasta", folder.string()}};
        if (keep) body["manter"] = true;
        return json_of(post_json("/api/exportar_srt", util::json_text(body))).value("arquivo", "");
    };
    EXPECT_EQ(save(false), "Entrevista_legenda.srt");
    // Only the file really there is listed; the name of the second upload still appears among the
    // files that would be written.
    EXPECT_EQ(existing(both), R"({"arquivos": ["Entrevista_legenda.srt", "Outra_legenda.srt"], )"
                              R"("existentes": ["Entrevista_legenda.srt"]})");
    // The SRT file is no obstacle to a WebVTT export, as the extension is part of the name looked
    // for.
    EXPECT_EQ(existing(both, "vtt"),
              R"({"arquivos": ["Entrevista_legenda.vtt", "Outra_legenda.vtt"], )"
              R"("existentes": []})");

    // A file edited by hand stays as it is beside the copies kept.
    write_file(folder / "Entrevista_legenda.srt", "editado à mão\n");
    // Counting starts at 2, the file without a number being the first. The next save finds that
    // name taken as well and moves on to 3.
    EXPECT_EQ(save(true), "Entrevista_legenda (2).srt");
    EXPECT_EQ(save(true), "Entrevista_legenda (3).srt");
    // Neither copy has touched the edited file; the next export, without the choice, does replace
    // it.
    EXPECT_EQ(read_file(folder / "Entrevista_legenda.srt"), "editado à mão\n");
    EXPECT_NE(read_file(folder / "Entrevista_legenda (3).srt").find("programa hoje"),
              std::string::npos);
    // Replacing is what an export without the choice does.
    EXPECT_EQ(save(false), "Entrevista_legenda.srt");
    EXPECT_NE(read_file(folder / "Entrevista_legenda.srt").find("programa hoje"),
              std::string::npos);

    // A single name in place of a list is refused rather than taken as a list of one.
    EXPECT_EQ(existing("Entrevista.mp3"),
              R"({"error": "Exportar: nomes deve ser uma lista", "kind": "failure"})");
    EXPECT_EQ(json_of(post_json("/api/legenda/existentes",
                                util::json_text(Json{{"nomes", both}, {"formato", "ass"}})))
                  .value("error", "")
                  .rfind("Exportar: formato de legenda desconhecido", 0),
              0u);
}

// Lets the page export cues it kept itself, without a transcription: they get a new token that
// works like any other subtitle session's.
TEST_F(Legenda, CuesKeptByThePageBecomeASessionOfTheirOwn) {
    const TempDir out;
    // The text is tidied before it is stored, so the reply already shows it with a plain line
    // break and no spaces at the ends. The whole number 2 comes back as 2.0.
    const Json cues = Json::array({{{"start", 0.5}, {"end", 2}, {"text", "Olá\r\n mundo "}},
                                   {{"start", 2.5}, {"end", 4}, {"text", "fim"}}});
    const auto made = post_json("/api/legenda/editada",
                                util::json_text(Json{{"nome", "Aula.mp3"}, {"cues", cues}}));
    const Json body = json_of(made);
    const std::string token = body.value("token", "");
    EXPECT_EQ(made.body,
              "{\"token\": \"" + token +
                  R"(", "nome": "Aula.mp3", "cues": [{"start": 0.5, "end": 2.0, )"
                  R"("text": "Olá\nmundo"}, {"start": 2.5, "end": 4.0, "text": "fim"}]})");
    const auto session = web_server::find_session(token);
    ASSERT_TRUE(session);
    // Like a session made by a transcription, it has no audio.
    EXPECT_FALSE(session->audio);
    const Json saved =
        json_of(post_json("/api/exportar_srt",
                          util::json_text(Json{{"token", token}, {"pasta", out.path().string()}})));
    EXPECT_EQ(saved.value("arquivo", ""), "Aula_legenda.srt");
    EXPECT_EQ(read_file(out / "Aula_legenda.srt"),
              native_line_breaks("1\n00:00:00,500 --> 00:00:02,000\nOlá\nmundo\n\n"
                                 "2\n00:00:02,500 --> 00:00:04,000\nfim\n"));

    // An empty list and a missing one have different messages. The last request has no name
    // either, yet the error is about its cues.
    const std::vector<std::pair<Json, std::string>> bad = {
        {Json{{"nome", "a.mp3"}, {"cues", Json::array()}}, "a lista de legendas está vazia"},
        {Json{{"nome", "a.mp3"}}, "cues deve ser uma lista"},
        {Json{{"cues", Json::array({{{"start", 0}, {"end", 2}}, {{"start", 1}, {"end", 3}}})}},
         "legenda 2: começa antes do fim da legenda anterior"},
    };
    for (const auto& [request, message] : bad)
        EXPECT_EQ(
            json_of(post_json("/api/legenda/editada", util::json_text(request))).value("error", ""),
            "Legendas inválidas: " + message)
            << request.dump();
}

// A session made by cutting at pauses has clips but no words. It can still be exported, giving
// cues with times and an empty text.
TEST_F(Legenda, APauseSessionWritesCuesWithoutText) {
    const TempDir out;
    // The name has two dots, to show that only the last extension is removed: "a.b.wav" becomes
    // "a.b".
    const std::string token = three_clip_session("a.b.wav");
    const Json reply =
        json_of(post_json("/api/exportar_srt",
                          util::json_text(Json{{"token", token}, {"pasta", out.path().string()}})));
    EXPECT_EQ(reply.value("arquivo", ""), "a.b_legenda.srt");
    const std::string srt = read_file(out / "a.b_legenda.srt");
    // Three cues whose text lines are empty: 4 lines each, no line break after the last.
    std::vector<std::string> lines;
    const std::string_view line_break = kNativeLineBreak;
    // The condition includes the end of the text, so a line break at the very end yields one more,
    // empty, line. When no further break is found, the rest is taken and the position moves past
    // the end.
    for (std::size_t at = 0; at <= srt.size();) {
        const std::size_t eol = std::min(srt.find(line_break, at), srt.size());
        lines.push_back(srt.substr(at, eol - at));
        at = eol + line_break.size();
    }
    // Every cue takes a number, a time line, an empty text line and one more empty line. For the
    // third cue that last one is the empty piece after the final line break.
    ASSERT_EQ(lines.size(), 12u) << srt;
    for (int cue = 0; cue < 3; ++cue) {
        EXPECT_EQ(lines[4 * cue], std::to_string(cue + 1));
        EXPECT_NE(lines[4 * cue + 1].find(" --> "), std::string::npos);
        EXPECT_EQ(lines[4 * cue + 2], "") << srt;
    }
}

// For each case three things must agree: the message in the reply, the kind the page acts on, and
// what is added to the error log.
TEST_F(Legenda, Failures) {
    struct Case {
        std::string what;
        std::optional<std::string> key;
        std::string cfg;
        std::string groq_reply;
        std::string error;    // exact; empty: any non-empty message
        std::size_t records;  // "LEGENDA" records added
    };
    // A transcript without any words is an outcome and not a fault, so it is reported to the user
    // but adds no record to the log. A key of white space counts as no key.
    const std::vector<Case> cases = {
        {"no key", std::nullopt, "{}", kSentences, kNoKey, 1},
        {"key of white space", " \n", "{}", kSentences, kNoKey, 1},
        {"empty transcript", "gsk", "{}", R"({"segments": []})",
         "Nenhuma fala detectada pela transcrição.", 0},
        {"sentences without text", "gsk", "{}",
         R"({"segments": [{"start": 0, "end": 1, "text": ""}, {"start": 1, "end": 2}]})",
         "Nenhuma fala detectada pela transcrição.", 0},
        {"no timestamps", "gsk", "{}", R"({"text": "olá"})", "", 1},
        {"cfg not an object", "gsk", "[]", kSentences, "", 1},
        {"language not text", "gsk", R"({"language": 5})", kSentences, "", 1},
        {"gap below 0", "gsk", R"({"min_gap": -0.04})", kSentences,
         "min_gap deve ser um número de 0 a 1 (segundos)", 1},
        {"gap of seconds", "gsk", R"({"min_gap": 1.5})", kSentences,
         "min_gap deve ser um número de 0 a 1 (segundos)", 1},
        {"gap as text", "gsk", R"({"min_gap": "2 quadros"})", kSentences,
         R"(valor inválido para "min_gap": "2 quadros")", 1},
    };
    for (const auto& c : cases) {
        set_legacy_key(c.key);
        // The log grows through the whole run, so its earlier content is kept to be cut off
        // afterwards.
        const std::string before = error_log();
        const Json reply = json_of(legenda("x.mp3", c.cfg, c.groq_reply));
        // Only the missing key has a kind the page acts on.
        const bool no_key = c.error == kNoKey;
        // The size shows that other failures carry the error alone, without an empty "kind".
        ASSERT_EQ(reply.size(), no_key ? 2u : 1u) << c.what << ": " << util::json_text(reply);
        EXPECT_EQ(reply.value("kind", ""), no_key ? "key" : "") << c.what;
        const std::string error = reply.value("error", "");
        if (c.error.empty()) {
            EXPECT_FALSE(error.empty()) << c.what;
            // Where the exact words are not fixed, at least the generic "Falha" must not stand in
            // front of them.
            EXPECT_NE(error.rfind("Falha", 0), 0u) << c.what << ": no prefix: " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
        const std::string added = error_log().substr(before.size());
        EXPECT_EQ(log_records(added, "LEGENDA"), c.records) << c.what << ": " << added;
        if (c.records) {
            // The log has the same message that the user saw, under the route's own tag, so a
            // report can be matched to its record.
            EXPECT_NE(added.find(native_line_breaks("[LEGENDA] " + error + "\n")),
                      std::string::npos);
        }
        // Checked here as well as at the end of the test, so that the failing case is named.
        EXPECT_TRUE(temp_copies().empty()) << c.what;
    }
    set_legacy_key("gsk");
    EXPECT_EQ(json_of(upload("", "x.mp3", std::nullopt, "/api/legenda")).value("error", ""),
              "Nenhum arquivo recebido.");
    const auto not_json = upload(read_file(route_service().speech), "x.mp3", "{", "/api/legenda");
    EXPECT_FALSE(not_json.answered);

    struct Export {
        std::string body;
        std::string error;  // exact, or a prefix ending in ": "
    };
    // A missing, null or unknown token all count as an expired session. An empty body, one that is
    // not an object, and one with a UTF-8 lead byte lacking its second byte are failures of the
    // request itself.
    const std::vector<Export> exports = {
        {R"({"token": "00000000000000000000000000000000"})",
         "Sessão expirada. Gere a legenda novamente."},
        {R"({"pasta": "/tmp"})", "Sessão expirada. Gere a legenda novamente."},
        {R"({"token": null})", "Sessão expirada. Gere a legenda novamente."},
        {"", "Exportar: "},
        {"[]", "Exportar: "},
        {"{\"token\": \"\xc3\"}", "Exportar: "},
    };
    for (const auto& e : exports) {
        const Json reply = json_of(post_json("/api/exportar_srt", e.body));
        const std::string error = reply.value("error", "");
        // The expected kind follows from the shape of the expected text: a bare prefix means a
        // general failure, a full sentence an expired session.
        EXPECT_EQ(reply.value("kind", ""), e.error.ends_with(": ") ? "failure" : "session_expired")
            << e.body;
        if (e.error.ends_with(": "))
            EXPECT_EQ(error.rfind(e.error, 0), 0u) << e.body << ": " << error;
        else
            EXPECT_EQ(error, e.error) << e.body;
    }
    // A folder that cannot be made: a file stands in its way.
    const TempDir dir;
    // No folder can be made below a regular file, on any platform, so this fails without depending
    // on permissions.
    write_file(dir / "arquivo", "x");
    const std::string token = subtitle_session();
    const std::string error =
        json_of(post_json("/api/exportar_srt",
                          util::json_text(Json{{"token", token},
                                               {"pasta", (dir / "arquivo").string() + "/sub"}})))
            .value("error", "");
    // The token is valid, so the error must come from making the folder. Only the prefix is fixed.
    EXPECT_EQ(error.rfind("Exportar: ", 0), 0u) << error;
}

}  // namespace
}  // namespace marloft::testing
