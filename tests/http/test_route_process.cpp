// POST /api/processar over real HTTP: the three modes on generated audio with known pauses,
// the reply's exact shape, the upload's name rules, and every failure with its log record and
// without a temp copy left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "audio/media_probe.h"
#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

constexpr double kMs = 0.015;  // silence detection lands within a few samples of the real edge

const std::string kNoKey = "Chave do Groq não configurada. Informe sua chave no app.";

struct Span {
    double start, end;
    std::string text;
};

// Checks the clips in order, each with the waveform at the same position. An ASSERT ends only this
// helper, not the calling test, and "what" tells which case failed.
void expect_clips(const Json& reply, const std::vector<Span>& expected, double tolerance,
                  const std::string& what) {
    ASSERT_TRUE(reply.contains("clips")) << what << ": " << util::json_text(reply);
    const Json& clips = reply["clips"];
    ASSERT_EQ(clips.size(), expected.size()) << what << ": " << util::json_text(clips);
    ASSERT_EQ(reply["waveforms"].size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& c = clips[i];
        EXPECT_NEAR(c["start"].get<double>(), expected[i].start, tolerance) << what << " #" << i;
        EXPECT_NEAR(c["end"].get<double>(), expected[i].end, tolerance) << what << " #" << i;
        // Compared with the reply's own start and end, not the expected ones, so the tolerance of
        // the detection does not loosen this check.
        EXPECT_DOUBLE_EQ(c["duration"].get<double>(),
                         c["end"].get<double>() - c["start"].get<double>())
            << what;
        EXPECT_EQ(c["text"], expected[i].text) << what << " #" << i;
        const Json& bars = reply["waveforms"][i];
        ASSERT_EQ(bars.size(), 40u) << what;
        // The highest bar shows that levels are measured against full scale: bars scaled to each
        // clip's own maximum would peak at 1.0.
        double peak = 0;
        for (const Json& b : bars) {
            EXPECT_GE(b.get<double>(), 0.0);
            EXPECT_LE(b.get<double>(), 1.0);
            peak = std::max(peak, b.get<double>());
        }
        // The tones are at half of full scale.
        EXPECT_NEAR(peak, 0.5, 0.01) << what << " #" << i;
    }
}

class Processar : public ::testing::Test {
  protected:
    // The service, the key and the prepared Groq reply outlive a test, so each one starts without
    // a key and with a transcription of no segments, whatever the test before it set.
    void SetUp() override {
        route_service();
        set_legacy_key(std::nullopt);
        route_service().groq->set_reply(200, R"({"segments": []})");
    }
    // Runs after each test, so a temp copy left behind fails that test even where its own body
    // does not look.
    void TearDown() override { EXPECT_TRUE(temp_copies().empty()); }
};

TEST_F(Processar, ModesSplitTheGeneratedSpeech) {
    // The key ends in a line break, and the transcription rows must still work with it.
    set_legacy_key("gsk_legado\n");
    // The segments lie on the three tones. The blanks in " um" and "três " must be gone from the
    // clips' texts.
    route_service().groq->set_reply(200, R"({"segments": [{"start": 0.0, "end": 3.0, "text": " um"},
        {"start": 4.0, "end": 6.5, "text": "dois"}, {"start": 7.5, "end": 9.5, "text": "três "}]})");
    struct Case {
        std::string what;
        std::optional<std::string> cfg;
        std::vector<Span> clips;
        double tolerance;
    };
    // The tolerance follows the source of the times: detected edges get kMs, computed blocks 1e-6,
    // and times taken from the transcription 1e-9. Fixed blocks of 4 s over 9.5 s end at 4, 8 and
    // 9.5, the last one short. With a target of 1 s each sentence stays alone, as the shortest
    // already lasts 2 s; with the fallbacks the three become one clip, their texts joined by
    // single blanks.
    const std::vector<Case> cases = {
        {"pauses, three clips", kThreeClips, {{0, 3, ""}, {4, 6.5, ""}, {7.5, 9.5, ""}}, kMs},
        // Fallbacks: target 60 s, so the pauses are joined into one clip.
        {"pauses, no cfg", std::nullopt, {{0, 9.5, ""}}, kMs},
        {"pauses, empty cfg", "{}", {{0, 9.5, ""}}, kMs},
        {"mode differs in case only", R"({"mode": "Fixed"})", {{0, 9.5, ""}}, kMs},
        // At 0 dB every sample counts as silence: no speech at all.
        {"threshold 0 dB", R"({"silence_thresh": 0})", {}, kMs},
        {"threshold null is -35 dB", R"({"silence_thresh": null})", {{0, 9.5, ""}}, kMs},
        {"keep_short changes nothing",
         R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 5, "keep_short": true})",
         {{0, 3, ""}, {4, 6.5, ""}, {7.5, 9.5, ""}},
         kMs},
        {"fixed blocks",
         R"({"mode": "fixed", "target_duration": 4})",
         {{0, 4, ""}, {4, 8, ""}, {8, 9.5, ""}},
         1e-6},
        {"fixed fallback of 60 s", R"({"mode": "fixed"})", {{0, 9.5, ""}}, 1e-6},
        {"transcription, grouped",
         R"({"mode": "whisper", "target_duration": 1,
            "min_duration": 0.5, "max_duration": 5})",
         {{0, 3, "um"}, {4, 6.5, "dois"}, {7.5, 9.5, "três"}},
         1e-9},
        {"transcription, fallbacks join the sentences",
         R"({"mode": "whisper"})",
         {{0, 9.5, "um dois três"}},
         1e-9},
    };
    const std::string bytes = read_file(route_service().speech);
    for (const auto& c : cases) {
        const Json reply = json_of(upload(bytes, "fala.wav", c.cfg));
        expect_clips(reply, c.clips, c.tolerance, c.what);
        EXPECT_EQ(reply.value("nome", ""), "fala.wav") << c.what;
    }
}

TEST_F(Processar, ReplyMembersInOrderAndTheSessionIsStored) {
    const auto reply = upload(read_file(route_service().speech), "Entrevista.wav",
                              R"({"mode": "fixed", "target_duration": 4})");
    // Members in the order token, clips, waveforms, nome; a clip's in start, end, duration,
    // text; the service's separators.
    const Json parsed = json_of(reply);
    const std::string token = parsed["token"];
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    // The text is compared as sent, because parsing would lose the spacing. The token differs from
    // session to session, so it is put in from the parsed reply.
    const std::string prefix =
        "{\"token\": \"" + token +
        "\", \"clips\": [{\"start\": 0.0, \"end\": 4.0, \"duration\": 4.0, \"text\": \"\"}, "
        "{\"start\": 4.0, \"end\": 8.0, \"duration\": 4.0, \"text\": \"\"}, "
        "{\"start\": 8.0, \"end\": 9.5, \"duration\": 1.5, \"text\": \"\"}], \"waveforms\": [[";
    EXPECT_EQ(reply.body.substr(0, prefix.size()), prefix);
    const std::string suffix = "]], \"nome\": \"Entrevista.wav\"}";
    // Without this, a reply shorter than the suffix would make the unsigned subtraction wrap, and
    // substr would throw.
    ASSERT_GE(reply.body.size(), suffix.size());
    EXPECT_EQ(reply.body.substr(reply.body.size() - suffix.size()), suffix);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));

    // The server runs inside the test process, so the stored session can be read directly.
    const auto session = web_server::find_session(token);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->audio);
    EXPECT_EQ(session->clips.size(), 3u);
    EXPECT_EQ(session->nome, "Entrevista.wav");
}

TEST_F(Processar, TheAutomaticLevelCutsInThePausesAndSaysWhatItFound) {
    const auto reply = upload(read_file(route_service().speech), "fala.wav",
                              R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 5,
                                  "silence_thresh": "auto"})");
    const Json parsed = json_of(reply);
    // The tones of the file and the pauses between them: every tone inside its clip, and every
    // cut inside a pause, the clips' edges kept a little away from the tones.
    const std::vector<std::pair<double, double>> tones = {{0, 3}, {4, 6.5}, {7.5, 9.5}};
    ASSERT_EQ(parsed["clips"].size(), tones.size()) << reply.body;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const double start = parsed["clips"][i]["start"], end = parsed["clips"][i]["end"];
        // For the tone from 4 to 6.5 s the clip must start after 3 and no later than 3.97, and end
        // at 6.6 or later but before 7.5. The file's edges limit the margins: the first clip must
        // start by 0, and the last must reach 9.5 rather than 9.6.
        EXPECT_LE(start, std::max(0.0, tones[i].first - 0.03)) << i;
        EXPECT_GE(end, std::min(9.5, tones[i].second + 0.1)) << i;
        if (i > 0) {
            EXPECT_GT(start, tones[i - 1].second) << i;
        }
        if (i + 1 < tones.size()) {
            EXPECT_LT(end, tones[i + 1].first) << i;
        }
    }
    // The findings close the reply, members in order.
    const std::string last = ", \"deteccao\": {\"ruido_db\": ";
    EXPECT_NE(reply.body.find(last), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.substr(reply.body.size() - 2), "}}");
    const Json& found = parsed["deteccao"];
    // Json keeps members in the order of the text, so this list checks their order as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto& item : found.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ruido_db", "limiar_db", "fala_db", "pausas",
                                              "cortes_forcados", "fundo_variavel", "aviso"}));
    // The two pauses are 3 to 4 s and 6.5 to 7.5 s; they are enough to split the file, so no cut
    // had to be forced.
    EXPECT_EQ(found["pausas"], 2);
    EXPECT_EQ(found["cortes_forcados"], 0);
    EXPECT_TRUE(found["aviso"].is_null());
    EXPECT_LT(found["ruido_db"].get<double>(), found["limiar_db"].get<double>());
    EXPECT_LT(found["limiar_db"].get<double>(), found["fala_db"].get<double>());
    // A fixed level says nothing of the kind.
    EXPECT_FALSE(json_of(upload(read_file(route_service().speech), "fala.wav", kThreeClips))
                     .contains("deteccao"));
}

TEST_F(Processar, AnEmptySplitIsASessionWithoutClips) {
    // No name is sent, which gives "audio" in the reply. A split without clips is a success: the
    // token leads to a stored session with an empty list.
    const auto reply = upload(read_file(route_service().silence), std::nullopt, "{}");
    const Json parsed = json_of(reply);
    const std::string token = parsed.value("token", "");
    EXPECT_EQ(reply.body, "{\"token\": \"" + token +
                              "\", \"clips\": [], \"waveforms\": [], \"nome\": \"audio\"}");
    const auto session = web_server::find_session(token);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->clips.empty());
}

TEST_F(Processar, TheSameFileTwiceGivesTwoSessions) {
    // Sessions belong to uploads, not to contents: the second upload gets its own token and leaves
    // the first session in place.
    const std::string a = three_clip_session(), b = three_clip_session();
    EXPECT_NE(a, b);
    EXPECT_TRUE(web_server::find_session(a));
    EXPECT_TRUE(web_server::find_session(b));
}

TEST_F(Processar, FailuresAreLoggedAndLeaveNoTempCopy) {
    const std::string speech = read_file(route_service().speech);
    struct Case {
        std::string what;
        std::string bytes;
        std::string cfg;
        std::string message;  // after "Falha no processamento: "; empty: any non-empty text
    };
    // The first four rows are valid JSON but no objects; they are answered and logged, unlike text
    // that is no JSON at all. "Auto" fails because the word is matched by case. Zero and negative
    // blocks share one message, and a body of plain text is refused in the pause mode and the
    // fixed mode alike.
    const std::vector<Case> cases = {
        {"cfg an array", speech, "[1, 2]", ""},
        {"cfg a number", speech, "7", ""},
        {"cfg a string", speech, "\"silence\"", ""},
        {"cfg null", speech, "null", ""},
        {"min_pause text", speech, R"({"min_pause": "meio"})", ""},
        {"silence_thresh a list", speech, R"({"silence_thresh": [1]})", ""},
        {"silence_thresh a word other than auto", speech, R"({"silence_thresh": "Auto"})",
         R"(valor inválido para "silence_thresh": "Auto")"},
        {"whisper_language a number", speech, R"({"mode": "whisper", "whisper_language": 5})", ""},
        {"fixed block 0", speech, R"({"mode": "fixed", "target_duration": 0})",
         "A duração do bloco deve ser maior que zero."},
        {"fixed block negative", speech, R"({"mode": "fixed", "target_duration": -3})",
         "A duração do bloco deve ser maior que zero."},
        {"no key", speech, R"({"mode": "whisper"})", kNoKey},
        {"text named as MP3, pauses", "isto não é áudio", "{}", audio::kNotAudio},
        {"text named as MP3, fixed", "isto não é áudio", R"({"mode": "fixed"})", audio::kNotAudio},
    };
    for (const auto& c : cases) {
        const std::string before = error_log();
        const Json reply = json_of(upload(c.bytes, "x.mp3", c.cfg));
        // The kind beside the message: the missing key can be entered; anything else failed.
        ASSERT_EQ(reply.size(), 2u) << c.what << ": " << util::json_text(reply);
        EXPECT_EQ(reply.value("kind", ""), c.message == kNoKey ? "key" : "failure") << c.what;
        const std::string error = reply.value("error", "");
        const std::string prefix = "Falha no processamento: ";
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << c.what << ": " << error;
        if (c.message.empty())
            EXPECT_GT(error.size(), prefix.size()) << c.what;
        else
            EXPECT_EQ(error, prefix + c.message) << c.what;
        const std::string log = error_log();
        // The old log must still stand at the front, or the cut below would not give just what
        // this case added.
        ASSERT_EQ(log.rfind(before, 0), 0u) << c.what;
        const std::string added = log.substr(before.size());
        EXPECT_EQ(log_records(added, "PROCESSAR"), 1u) << c.what << ": " << added;
        // The record holds the message without the reply's prefix, up to the end of its line;
        // native_line_breaks fits the expected text to the platform's line ending.
        EXPECT_NE(
            added.find(native_line_breaks("[PROCESSAR] " + error.substr(prefix.size()) + "\n")),
            std::string::npos)
            << c.what << ": " << added;
        EXPECT_TRUE(temp_copies().empty()) << c.what;
    }
}

TEST_F(Processar, FailuresKnownBeforeTheSplitRunNoTool) {
    SKIP_UNLESS_FFMPEG_CALLS_RECORDED();
    // Settings that cannot be read, and the transcription mode without a key, fail before any
    // child process: no decode of the whole file is started beside a split that cannot run.
    const std::string bytes = read_file(route_service().speech);
    for (const std::string& cfg : {std::string(R"({"mode": "whisper"})"), std::string("[]"),
                                   std::string(R"({"min_pause": "x"})"),
                                   std::string(R"({"mode": "fixed", "target_duration": 0})")}) {
        const std::string before = ffmpeg_calls();
        const Json reply = json_of(upload(bytes, "x.wav", cfg));
        EXPECT_EQ(reply.value("error", "").rfind("Falha no processamento: ", 0), 0u) << cfg;
        EXPECT_EQ(ffmpeg_calls(), before) << cfg;
    }
    // With a key the transcription and the decode do run (the decode beside the request).
    set_legacy_key("gsk_legado");
    route_service().groq->set_reply(200, R"({"segments": [{"start": 0, "end": 2, "text": "oi"}]})");
    const std::string before = ffmpeg_calls();
    const Json reply = json_of(upload(bytes, "x.wav", R"({"mode": "whisper"})"));
    EXPECT_EQ(reply["clips"].size(), 1u) << util::json_text(reply);
    // The counterpart of the checks above: it shows that a call does change the record, so that
    // equality there means something.
    EXPECT_NE(ffmpeg_calls(), before);
}

TEST_F(Processar, NameRulesAndTheTempCopysExtension) {
    struct Case {
        std::string query;  // the "nome" part of the query, already encoded
        std::string nome;   // the reply's
        std::string ext;    // the temp copy's
    };
    // The extension is what follows the last dot of the last path part, in lower case. A name that
    // starts with its only dot (.ogg), ends in one (fala.) or has one only in a folder (sub.d)
    // counts as having none and gets .mp3. The reply keeps the name's case and slashes. %2541
    // decodes to %41; a second decoding would make it A. Of two "nome" values the first counts.
    const std::vector<Case> cases = {
        {"", "audio", ".mp3"},
        {"nome=", "audio", ".mp3"},
        {"nome=Entrevista.WAV", "Entrevista.WAV", ".wav"},
        {"nome=.ogg", ".ogg", ".mp3"},
        {"nome=fala.", "fala.", ".mp3"},
        {"nome=a.b.Flac", "a.b.Flac", ".flac"},
        {"nome=pasta%2Fsub.d%2Fvoz", "pasta/sub.d/voz", ".mp3"},
        {"nome=Reuni%C3%A3o+de+ter%C3%A7a.m4a", "Reunião de terça.m4a", ".m4a"},
        // "nome" is decoded once only; "cfg" alone gets the second decoding.
        {"nome=%2541.wav", "%41.wav", ".wav"},
        {"nome=primeiro.wav&nome=segundo.ogg", "primeiro.wav", ".wav"},
    };
    const std::string bytes = read_file(route_service().speech);
    for (const auto& c : cases) {
        // Half the body first: the temp copy exists, under its final name, while the rest is
        // awaited.
        RawConnection conn(route_service().port);
        const std::string target = "/api/processar?" + c.query + "&cfg=%7B%7D";
        // Content-Length states the whole body while only half is sent, so the server keeps
        // waiting and the copy can be seen. After a full upload it could be gone before the test
        // looks.
        conn.send("POST " + target + " HTTP/1.0\r\n" + client().standard_headers() +
                  "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n");
        conn.send(std::string_view(bytes).substr(0, bytes.size() / 2));
        std::vector<std::string> copies;
        // The copy appears in the server's own time, so the test polls for it: 500 rounds of 10
        // ms, about 5 s at most.
        for (int i = 0; i < 500 && copies.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            copies = temp_copies();
        }
        ASSERT_EQ(copies.size(), 1u) << c.query;
        // The copy's name is 8 characters, then 32 more, then the extension, so substr(40) leaves
        // just the last.
        EXPECT_EQ(copies[0].substr(8 + 32), c.ext) << c.query;
        conn.send(std::string_view(bytes).substr(bytes.size() / 2));
        const Json reply = json_of(conn.read_reply());
        EXPECT_EQ(reply.value("nome", ""), c.nome) << c.query;
        EXPECT_EQ(reply["clips"].size(), 1u) << c.query;
        EXPECT_TRUE(temp_copies().empty()) << c.query;
    }
}

TEST_F(Processar, SettingsTextIsPercentDecodedTwice) {
    // %2566 arrives as %66 after the query's own decoding, and only the second decoding makes it
    // "f": the mode becomes "fixed".
    const auto reply =
        upload_raw_query(read_file(route_service().speech),
                         "cfg=" + url_encode(R"({"mode": "%66ixed", "target_duration": 4})"));
    // The cut at 8 s is the mark of the fixed mode: it lies inside the last tone, 7.5 to 9.5 s,
    // where there is no pause to cut in.
    expect_clips(json_of(reply), {{0, 4, ""}, {4, 8, ""}, {8, 9.5, ""}}, 1e-6, "%2566ixed");
    // '+' is a space in the query's decoding; the second decoding leaves a literal "+" alone.
    const auto plus = upload_raw_query(read_file(route_service().speech),
                                       "cfg=" + url_encode(R"({"mode":"fixed",)") + "+" +
                                           url_encode(R"("target_duration": 4, "x": "a+b"})"));
    // The bare plus between the two encoded halves becomes a blank between JSON members; left as a
    // plus, it would break the JSON.
    expect_clips(json_of(plus), {{0, 4, ""}, {4, 8, ""}, {8, 9.5, ""}}, 1e-6, "plus");
}

TEST_F(Processar, EmptyBodyIsNoFile) {
    const std::string before = error_log();
    // The second cfg needs a key that SetUp removed, yet the answer is about the file: the empty
    // body is noticed before the missing key.
    for (const std::string& cfg : {std::string("{}"), std::string(R"({"mode": "whisper"})")}) {
        const auto reply = upload("", "x.wav", cfg);
        EXPECT_EQ(reply.body, R"({"error": "Nenhum arquivo recebido."})");
    }
    // No Content-Length at all reads as an empty body, too.
    const auto bare = client().request("POST", "/api/processar?nome=x.wav", {}, "ignored");
    EXPECT_EQ(bare.body, R"({"error": "Nenhum arquivo recebido."})");
    // An empty upload is answered but not logged, unlike the failures of a split.
    EXPECT_EQ(error_log(), before);
}

TEST_F(Processar, SettingsThatAreNotJsonEndTheRequestSilently) {
    const std::string before = error_log();
    for (const std::string& cfg :
         {std::string("{"), std::string("modo=fixo"), std::string("{'mode': 'fixed'}")}) {
        const auto reply = upload(read_file(route_service().speech), "x.wav", cfg);
        // Neither answered nor timed out: the connection ended without a reply. A request left
        // hanging would show as timed_out instead.
        EXPECT_FALSE(reply.answered) << cfg << ": " << reply.raw.substr(0, 200);
        EXPECT_FALSE(reply.timed_out) << cfg;
    }
    EXPECT_EQ(error_log(), before);
    // The server goes on serving.
    EXPECT_EQ(json_of(upload("", std::nullopt, std::nullopt)).value("error", ""),
              "Nenhum arquivo recebido.");
}

TEST_F(Processar, AClientThatLeavesMidUploadLeavesNothing) {
    const std::string bytes = read_file(route_service().speech);
    // The lambda holds the lock just for the count. Kept through the upload, it would block any
    // server thread that needs the sessions.
    const std::size_t sessions_before = [] {
        std::lock_guard lock(web_server::LOCK);
        return web_server::SESSIONS.size();
    }();
    const std::string before = error_log();
    {
        RawConnection conn(route_service().port);
        conn.send("POST /api/processar?nome=x.wav HTTP/1.0\r\n" + client().standard_headers() +
                  "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n");
        conn.send(std::string_view(bytes).substr(0, bytes.size() / 3));
        for (int i = 0; i < 500 && temp_copies().empty(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(temp_copies().size(), 1u);
        // Closes the sending side only: the server meets the end of the body two thirds short,
        // while the test can still read and see that no reply comes.
        conn.shutdown_write();
        const HttpReply reply = conn.read_reply(10s);
        EXPECT_FALSE(reply.answered) << reply.raw.substr(0, 200);
    }
    // The copy may outlast the connection for a moment, so this waits up to about 5 s before the
    // check below judges.
    for (int i = 0; i < 500 && !temp_copies().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(temp_copies().empty());
    std::lock_guard lock(web_server::LOCK);
    EXPECT_EQ(web_server::SESSIONS.size(), sessions_before);
    EXPECT_EQ(error_log(), before);
}

}  // namespace
}  // namespace marloft::testing
