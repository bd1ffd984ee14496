// POST /api/lista/ler over real HTTP: each list the service writes of a session's clips, and
// its subtitles, read back into the same clips, which the edit route then takes as they are;
// files it refuses, with the line and why, and the sessions and sizes it refuses.
#include <gtest/gtest.h>

#include "http/route_service.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/json_values.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

// A cut in the transcription mode, with texts that begin and end in spaces as the service's
// segments come: its token and clips.
ThreeClips transcribed_cut(const std::string& nome) {
    set_legacy_key("gsk_legado");
    route_service().groq->set_reply(
        200, R"({"segments": [{"start": 0.0, "end": 3.0, "text": " um, dois"},
        {"start": 4.0, "end": 6.5, "text": "\"três\""}, {"start": 7.5, "end": 9.5, "text": "fim "}]})");
    const Json reply = json_of(upload(read_file(route_service().speech), nome,
                                      R"({"mode": "whisper", "target_duration": 1,
                                          "min_duration": 0.5, "max_duration": 5})"));
    if (!reply.contains("token") || reply["clips"].size() != 3) {
        ADD_FAILURE() << util::json_text(reply);
        return {};
    }
    return {reply["token"].get<std::string>(), reply["clips"]};
}

HttpReply read_list(const std::string& token, const std::string& name, const std::string& text) {
    return upload_raw_query(text, "token=" + url_encode(token) + "&nome=" + url_encode(name),
                            "/api/lista/ler");
}

TEST(ListImportRoute, EachFormWrittenReadsBackAsTheSameClips) {
    const ThreeClips s = transcribed_cut("Aula.wav");
    ASSERT_FALSE(s.token.empty());
    const Json& c = s.clips;
    const TempDir out;
    // Picked out of order, the second one unnamed: it takes the export's numbered name.
    const std::vector<std::string> names = {"Abertura, 'um'", "trecho_003", "três"};
    const Json body = {
        {"token", s.token},
        {"pasta", out.path().string()},
        {"config", {{"srt", true}}},
        {"items",
         Json::array({{{"start", c[2]["start"]}, {"end", c[2]["end"]}, {"nome", "três"}},
                      {{"start", c[0]["start"]}, {"end", c[0]["end"]}, {"nome", "Abertura, 'um'"}},
                      {{"start", c[1]["start"]}, {"end", c[1]["end"]}}})}};
    const struct {
        const char* form;  // of POST /api/lista, or the subtitle format of an export
        const char* file;
        const char* read_as;
        bool names, texts;
    } cases[] = {
        {"csv", "Aula_trechos.csv", "csv", true, true},
        {"rotulos", "Aula_rotulos.txt", "rotulos", true, false},
        {"json", "Aula_trechos.json", "json", true, true},
        {"srt", "Aula.srt", "srt", false, true},
        {"vtt", "Aula.vtt", "vtt", false, true},
    };
    for (const auto& f : cases) {
        SCOPED_TRACE(f.form);
        Json b = body;
        const bool subtitles = std::string(f.form) == "srt" || std::string(f.form) == "vtt";
        if (subtitles)
            b["config"]["subtitle_format"] = f.form;
        else
            b["lista"] = f.form;
        const Json wrote =
            json_of(post_json(subtitles ? "/api/exportar" : "/api/lista", util::json_text(b)));
        ASSERT_TRUE(wrote.value("ok", false)) << util::json_text(wrote);

        const Json got = json_of(read_list(s.token, f.file, read_file(out / f.file)));
        ASSERT_EQ(got.value("forma", ""), f.read_as) << util::json_text(got);
        const Json& clips = got["trechos"];
        ASSERT_EQ(clips.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(clips[i]["start"].get<double>(), c[i]["start"].get<double>(), 0.001);
            EXPECT_NEAR(clips[i]["end"].get<double>(), c[i]["end"].get<double>(), 0.001);
            EXPECT_EQ(clips[i]["nome"], f.names ? names[i] : "");
            EXPECT_EQ(clips[i]["text"], f.texts ? c[i]["text"] : Json(""));
        }
        // The edit route takes the clips read as they come.
        Json edited = Json::array();
        for (const Json& clip : clips)
            edited.push_back(
                {{"start", clip["start"]}, {"end", clip["end"]}, {"text", clip["text"]}});
        const Json stored = json_of(post_json(
            "/api/trechos", util::json_text(Json{{"token", s.token}, {"clips", edited}})));
        EXPECT_FALSE(stored.contains("error")) << util::json_text(stored);
        EXPECT_EQ(stored["clips"].size(), 3u);
    }
}

TEST(ListImportRoute, Refusals) {
    const std::string token = three_clip_session();
    const std::string no_audio = subtitle_session();
    const struct {
        const char* what;
        std::string token;
        std::string text;
        std::string error;
    } cases[] = {
        {"a bad line", token, "inicio,fim\n0,1\n5,3\n",
         "Lista não importada: linha 3: o fim vem antes do início (início 5 s, fim 3 s)."},
        {"past the audio's end (9.5 s)", token, "0\t2\tum\n8\t20\tdois\n",
         "Lista não importada: linha 2: o trecho termina em 20 s, depois do fim do áudio "
         "(9.5 s)."},
        {"a session without audio", no_audio, "inicio,fim\n0,1\n",
         "Lista não importada: esta sessão não tem áudio. Processe o arquivo novamente."},
        {"an expired session", std::string(32, 'a'), "inicio,fim\n0,1\n",
         "Sessão expirada. Processe novamente."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json reply = json_of(read_list(c.token, "lista.csv", c.text));
        EXPECT_EQ(reply.value("error", ""), c.error);
        EXPECT_FALSE(reply.contains("trechos"));
    }
    // Refused by its length alone, before the body is read.
    const HttpReply large = client().post("/api/lista/ler?token=" + token, "",
                                          {{"Content-Length", std::to_string((16 << 20) + 1)}});
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(util::parse_json(large.body).value("error", ""),
              "Lista não importada: o arquivo tem mais de 16 MiB, grande demais para uma lista de "
              "trechos.");
}

}  // namespace
}  // namespace marloft::testing
