// The clip editor's routes over real HTTP with real ffmpeg: a new cut of a stored session
// (/api/recortar) against a fresh processing of the same file, edited clip lists
// (/api/trechos), span envelopes (/api/visao_geral), the silences to snap to (/api/silencios),
// and the padding around clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <tuple>

#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::testing {
namespace {

using util::Json;

// Times in the replies are in seconds, so this is one millisecond: the slack allowed between two
// cuts of the same audio.
constexpr double kMs = 0.001;

// What the fake transcription service says of route_service().speech.
const char* const kThreeSentences = R"({"segments": [{"start": 0.0, "end": 3.0, "text": " um"},
    {"start": 4.0, "end": 6.5, "text": "dois"}, {"start": 7.5, "end": 9.5, "text": "três "}]})";
constexpr double kDetected = 0.015;  // silence detection lands within a few samples of the edge

// Forty seconds of speech-like stereo audio as an MP3: phrases of syllables (voiced bursts with
// harmonics and soft edges, their loudness varying) separated by pauses from a quarter of a
// second to one and a half, over a faint noise floor. Made once per test process.
const std::filesystem::path& speech_like() {
    // The lambda runs on the first call only, and later calls return the same path. Tests that
    // compare a fresh processing with a new cut therefore read the same bytes.
    static const std::filesystem::path made = [] {
        // The fixed seed makes each run of the same build produce the same audio, so a failing cut
        // can be reproduced.
        std::mt19937 random(20261214);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Pcm pcm{44100, 2, {}};
        // Appends one stretch of sound to the PCM. The length is truncated to whole frames: 0.12 s
        // at 44100 Hz gives 5292. An amplitude of 0 leaves just the noise floor, which is how dips
        // and pauses are made.
        const auto add = [&](double seconds, double amplitude, double f0) {
            const auto frames = static_cast<std::size_t>(seconds * pcm.sample_rate);
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(i) / pcm.sample_rate;
                // Half a sine over the stretch: zero at its first frame, the full amplitude in the
                // middle and almost zero at the end. Syllables so meet the dips and pauses without
                // a click.
                const double envelope =
                    amplitude * std::sin(std::numbers::pi * static_cast<double>(i) / frames);
                double v = 0;
                // The harmonics are weighted 1, 1/2, 1/3 and 1/4, so their sum cannot exceed about
                // 2.083, and dividing by 2.1 below keeps it under 1. With a largest amplitude of
                // 0.8 and noise of at most 0.001 the sample stays well inside 16 bits, so the cast
                // cannot overflow. Raising the amplitudes or adding harmonics needs this sum done
                // again.
                for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
                v = envelope * v / 2.1 + 0.002 * (unit(random) - 0.5);
                const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
                // Pushed twice because the samples are interleaved stereo; both channels carry the
                // same signal.
                pcm.samples.push_back(sample);
                pcm.samples.push_back(sample);
            }
        };
        double total = 0;
        // The length is checked just between phrases, so the last one is finished. A phrase with
        // its pause takes at most about 5 s, which puts the file between 40 and 45 s.
        while (total < 40) {
            // Gives 3 to 11 syllables, since the random number stays below 1 and the cast drops
            // the fraction.
            const int syllables = 3 + static_cast<int>(unit(random) * 9);
            for (int s = 0; s < syllables; ++s) {
                const double length = 0.12 + 0.13 * unit(random);
                add(length, 0.3 + 0.5 * unit(random), 110 + 110 * unit(random));
                // Dips last 20 to 70 ms, well under the shortest "min_pause" the tests ask for
                // (0.2 s), so a phrase should hold together under each of those settings.
                const double dip = 0.02 + 0.05 * unit(random);
                add(dip, 0, 100);
                total += length + dip;
            }
            // Pauses of 0.25 to 1.5 s lie on both sides of the "min_pause" values used below (0.3,
            // 0.6, 0.8), so changing that setting changes which pauses count.
            const double pause = 0.25 + 1.25 * unit(random);
            add(pause, 0, 100);
            total += pause;
        }
        const std::filesystem::path dir = route_service().media;
        write_wav(dir / "speech_like.wav", pcm);
        convert_with_ffmpeg(dir / "speech_like.wav", dir / "speech_like.mp3", {"-b:a", "128k"});
        return dir / "speech_like.mp3";
    }();
    return made;
}

// Uploads the whole file and returns the reply unchecked, so a caller has to look for "clips" or
// "error" itself. The name matters when the reply goes to expect_same_clips(), which compares
// "nome": a test that cuts a session named Entrevista.wav must pass that name here too.
Json process(const std::filesystem::path& file, const std::string& cfg,
             const std::string& nome = "fala.mp3") {
    return json_of(upload(read_file(file), nome, cfg));
}

// The settings are pasted into the body as raw JSON text, which lets a test send a list or null in
// place of an object. A query must bring its own question mark.
Json recortar(const std::string& token, const std::string& cfg, const std::string& query = "") {
    return json_of(
        post_json("/api/recortar" + query, R"({"token": ")" + token + R"(", "cfg": )" + cfg + "}"));
}

// A failed ASSERT in here returns from this helper, not from the test that called it, so the
// caller carries on with its next line.
void expect_same_clips(const Json& got, const Json& expected, const std::string& what) {
    // The subscripts further down count on these members being present and of equal length. These
    // checks therefore come first and print the whole reply, which shows the server's error if
    // there is one.
    ASSERT_TRUE(got.contains("clips")) << what << ": " << util::json_text(got);
    ASSERT_TRUE(expected.contains("clips")) << what << ": " << util::json_text(expected);
    ASSERT_EQ(got["clips"].size(), expected["clips"].size())
        << what << ": " << util::json_text(got["clips"]) << "\nexpected "
        << util::json_text(expected["clips"]);
    ASSERT_EQ(got["waveforms"].size(), got["clips"].size()) << what;
    for (std::size_t i = 0; i < got["clips"].size(); ++i) {
        const Json& a = got["clips"][i];
        const Json& b = expected["clips"][i];
        EXPECT_NEAR(a["start"].get<double>(), b["start"].get<double>(), kMs) << what << " #" << i;
        EXPECT_NEAR(a["end"].get<double>(), b["end"].get<double>(), kMs) << what << " #" << i;
        // The duration is checked against the start and end of its own reply, not against the
        // other cut, so it must agree with the times actually sent.
        EXPECT_DOUBLE_EQ(a["duration"].get<double>(),
                         a["end"].get<double>() - a["start"].get<double>());
        EXPECT_EQ(a["text"], b["text"]) << what << " #" << i;
        EXPECT_EQ(got["waveforms"][i].size(), 40u) << what;
    }
    EXPECT_EQ(got["nome"], expected["nome"]) << what;
    // A reply without "deteccao" is read as null. Two replies that both lack it are equal, while
    // one that has it against one that lacks it fails.
    EXPECT_EQ(got.value("deteccao", Json()), expected.value("deteccao", Json())) << what;
}

// A reply without a token is looked up under an empty one. The shared pointer keeps the session
// alive while a test reads it, even if the store drops it meanwhile.
std::shared_ptr<const web_server::Session> session_of(const Json& reply) {
    return web_server::find_session(reply.value("token", ""));
}

// Puts the state shared between tests back to a known start: no key, and a transcription service
// that hears nothing. A test that needs sentences must set the key and the reply itself or use a
// helper that does.
class Edit : public ::testing::Test {
  protected:
    void SetUp() override {
        route_service();
        set_legacy_key(std::nullopt);
        route_service().groq->set_reply(200, R"({"segments": []})");
    }
    // Being in TearDown, this check also covers a test that stopped early at a failed ASSERT.
    void TearDown() override { EXPECT_TRUE(temp_copies().empty()); }
};

TEST_F(Edit, ACutAgainGivesTheClipsOfAFreshProcessing) {
    // Each row is cut twice: by a fresh processing of the file, and by a new cut of a session
    // of the same file that was processed otherwise.
    const std::vector<std::string> settings = {
        "{}",
        R"({"target_duration": 2, "min_duration": 0.5, "max_duration": 6, "min_pause": 0.3})",
        R"({"target_duration": 3, "min_duration": 1, "max_duration": 8, "min_pause": 0.6,
            "silence_thresh": -45})",
        R"({"target_duration": 1, "min_duration": 0, "max_duration": 4, "min_pause": 0.2,
            "silence_thresh": null})",
        R"({"mode": "fixed", "target_duration": 2.5})",
        R"({"mode": "fixed", "target_duration": 7})",
        R"({"target_duration": 2, "min_duration": 0.5, "max_duration": 6, "padding": 0.3})",
        R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 5, "silence_thresh": "auto"})",
    };
    // The two bases differ in how they were made: fixed blocks, which involve no pause detection,
    // and pauses of 0.8 s found at -30 dB, values that no row above asks for. A new cut that
    // leaned on what its base had found, instead of on its own settings, would not match the fresh
    // one.
    const Json fixed_base = process(speech_like(), R"({"mode": "fixed", "target_duration": 5})");
    const Json pause_base = process(
        speech_like(), R"({"target_duration": 4, "min_pause": 0.8, "silence_thresh": -30})");
    for (const auto& cfg : settings) {
        const Json fresh = process(speech_like(), cfg);
        // Two empty lists would compare as equal and prove nothing, so each row has to yield
        // clips.
        ASSERT_FALSE(fresh["clips"].empty()) << cfg << ": " << util::json_text(fresh);
        for (const Json* base : {&fixed_base, &pause_base}) {
            const Json again = recortar((*base)["token"], cfg);
            expect_same_clips(again, fresh, cfg);
            // A new session over the same decoded audio; the old one stays.
            const auto old_session = session_of(*base);
            const auto new_session = session_of(again);
            // Both pointers are dereferenced below, so a session missing from the store must end
            // the test here.
            ASSERT_TRUE(old_session);
            ASSERT_TRUE(new_session);
            EXPECT_NE(again["token"], (*base)["token"]);
            EXPECT_EQ(new_session->audio.get(), old_session->audio.get()) << cfg;
        }
    }
}

TEST_F(Edit, ANewCutSharesTheAudioInTheMemoryCount) {
    const Json base = process(route_service().speech, kThreeClips);
    // Read once the base session is stored, so the difference taken at the end is what the second
    // session adds.
    const auto before = web_server::sessions_held_bytes();
    const Json again = recortar(base["token"], R"({"mode": "fixed", "target_duration": 2})");
    // Blocks of 2 s over 9.5 s of audio: four whole ones up to 8 s and a last one of 1.5 s.
    ASSERT_EQ(again["clips"].size(), 5u) << util::json_text(again);
    // The samples are 16 bits each, hence the factor. A copied PCM would add at least this many
    // bytes, ten times what the check allows.
    const auto audio_bytes = session_of(base)->audio->samples().size() * sizeof(std::int16_t);
    // The new session adds its own few clips, not a second copy of the PCM.
    EXPECT_LT(web_server::sessions_held_bytes() - before, audio_bytes / 10);
}

TEST_F(Edit, TheTranscriptionModeGroupsTheStoredSentencesWithoutANewRequest) {
    // SetUp left no key and an empty reply, so the helper is also what provides the key and the
    // sentences that the fresh processing below needs.
    const std::string token = transcribed_session();
    const std::string cfg = R"({"mode": "whisper", "target_duration": 5, "min_duration": 0.5,
        "max_duration": 7})";
    const Json fresh = process(route_service().speech, cfg, "Entrevista.wav");
    ASSERT_EQ(fresh["clips"].size(), 2u) << util::json_text(fresh);
    // Read after the fresh processing, which sends a request of its own; from here on the count
    // must stand still.
    const std::size_t requests = route_service().groq->requests().size();
    const Json again = recortar(token, cfg);
    expect_same_clips(again, fresh, "stored sentences");
    EXPECT_EQ(route_service().groq->requests().size(), requests);
    // The key is not even needed for that.
    set_legacy_key(std::nullopt);
    expect_same_clips(recortar(token, cfg), fresh, "stored sentences, no key");
}

TEST_F(Edit, ASessionWithoutSentencesIsTranscribedOnceFromItsAudio) {
    const std::string cfg = R"({"mode": "whisper", "target_duration": 1, "min_duration": 0.5,
        "max_duration": 5})";
    // This session was cut at pauses and holds no sentences, so the transcription mode has to
    // obtain them from the session's audio.
    const std::string token = three_clip_session();
    // Without a key nothing is encoded or sent.
    const std::size_t before = route_service().groq->requests().size();
    const Json no_key = recortar(token, cfg);
    EXPECT_EQ(no_key.value("kind", ""), "key") << util::json_text(no_key);
    // Searching backwards from position 0 can match just at the start, so this tests for the
    // prefix and leaves the rest of the message free.
    EXPECT_EQ(no_key.value("error", "").rfind("Falha no processamento: ", 0), 0u);
    EXPECT_EQ(route_service().groq->requests().size(), before);

    set_legacy_key("gsk_legado");
    // The fresh processing and the new cut both receive this reply, so a difference between their
    // clips would come from the cutting and not from the transcription.
    route_service().groq->set_reply(200, kThreeSentences);
    const Json fresh = process(route_service().speech, cfg, "Entrevista.wav");
    // The fresh processing has already sent its own request by now, so the one more expected below
    // belongs to the new cut.
    const std::size_t requests = route_service().groq->requests().size();
    const Json again = recortar(token, cfg);
    expect_same_clips(again, fresh, "transcribed from the session's audio");
    const auto sent = route_service().groq->requests();
    ASSERT_EQ(sent.size(), requests + 1);
    // The compact form: Opus in Ogg, named so.
    EXPECT_NE(sent.back().body.find("filename=\"audio.ogg\""), std::string::npos);
    // Ogg pages begin with these four letters, so finding them shows that the body carries Ogg
    // data and not merely the file name.
    EXPECT_NE(sent.back().body.find("OggS"), std::string::npos);
    const auto session = session_of(again);
    ASSERT_TRUE(session && session->sentences);
    EXPECT_EQ(session->sentences->size(), 3u);
    // The new session keeps them: cutting it again asks nothing more.
    expect_same_clips(recortar(again["token"], cfg), fresh, "kept sentences");
    EXPECT_EQ(route_service().groq->requests().size(), requests + 1);
    // The compact file went with its work folder.
    for (const auto& entry : std::filesystem::directory_iterator(run_temp()))
        EXPECT_NE(entry.path().filename().string().rfind("transcricao-", 0), 0u) << entry.path();
}

TEST_F(Edit, BadSettingsFailAsTheProcessingFails) {
    // The same session serves each case and is cut properly at the end: a refused cut must neither
    // remove it nor change it.
    const std::string token = three_clip_session();
    struct Case {
        std::string cfg;
        std::string message;  // after "Falha no processamento: "
    };
    // The messages quote the refused value as the JSON writer prints it, not as it was sent: 1e9
    // comes back as 1000000000.0 and 0.00001 as 1e-05. A new case has to spell its value in that
    // form.
    const std::vector<Case> cases = {
        {"[1, 2]", "as configurações não são um objeto JSON"},
        {"null", "as configurações não são um objeto JSON"},
        {R"({"min_pause": "meio"})", R"(valor inválido para "min_pause": "meio")"},
        {R"({"silence_thresh": [1]})", R"(valor inválido para "silence_thresh": [1])"},
        {R"({"silence_thresh": "alto"})", R"(valor inválido para "silence_thresh": "alto")"},
        {R"({"mode": "fixed", "target_duration": 0})",
         "A duração do bloco deve ser maior que zero."},
        {R"({"mode": "fixed", "target_duration": -3})",
         "A duração do bloco deve ser maior que zero."},
        {R"({"mode": "whisper", "whisper_language": 5})",
         R"(valor inválido para "whisper_language": 5)"},
        {R"({"padding": 2.5})", R"(valor inválido para "padding": 2.5)"},
        {R"({"padding": -0.1})", R"(valor inválido para "padding": -0.1)"},
        {R"({"padding": "1"})", R"(valor inválido para "padding": "1")"},
        // Numbers past any useful level or pause, refused before ffmpeg is asked to use them.
        {R"({"silence_thresh": 1e308})",
         R"(valor inválido para "silence_thresh": 1e+308 (use um valor de -200 a 40 dB))"},
        {R"({"silence_thresh": -1e308})",
         R"(valor inválido para "silence_thresh": -1e+308 (use um valor de -200 a 40 dB))"},
        {R"({"silence_thresh": 40.5})",
         R"(valor inválido para "silence_thresh": 40.5 (use um valor de -200 a 40 dB))"},
        {R"({"silence_thresh": -201})",
         R"(valor inválido para "silence_thresh": -201 (use um valor de -200 a 40 dB))"},
        {R"({"min_pause": 1e9})",
         R"(valor inválido para "min_pause": 1000000000.0 (use um valor de 0,001 a 3600 segundos))"},
        {R"({"min_pause": 1e9, "silence_thresh": "auto"})",
         R"(valor inválido para "min_pause": 1000000000.0 (use um valor de 0,001 a 3600 segundos))"},
        {R"({"min_pause": 3601})",
         R"(valor inválido para "min_pause": 3601 (use um valor de 0,001 a 3600 segundos))"},
        {R"({"min_pause": 0.00001})",
         R"(valor inválido para "min_pause": 1e-05 (use um valor de 0,001 a 3600 segundos))"},
        {R"({"min_pause": 0})",
         R"(valor inválido para "min_pause": 0 (use um valor de 0,001 a 3600 segundos))"},
        {R"({"min_pause": -1})",
         R"(valor inválido para "min_pause": -1 (use um valor de 0,001 a 3600 segundos))"},
    };
    for (const auto& c : cases) {
        // The full route gets the same settings with a real file, so the reply compared below is a
        // complete one, with its "kind" and any other member.
        const Json fresh = json_of(upload(read_file(route_service().speech), "x.wav", c.cfg));
        const Json again = recortar(token, c.cfg);
        EXPECT_EQ(again.value("error", ""), "Falha no processamento: " + c.message) << c.cfg;
        EXPECT_EQ(again.value("kind", ""), "failure") << c.cfg;
        // Word for word what the processing says.
        EXPECT_EQ(again, fresh) << c.cfg;
    }
    EXPECT_EQ(json_of(post_json("/api/recortar", "{")).value("error", ""),
              "Falha no processamento: o pedido não é um JSON válido.");
    // The grammar of JSON allows 1e999, but a double ends near 1.8e308. Such a number gets a
    // message of its own, distinct from the one for broken text.
    EXPECT_EQ(json_of(post_json("/api/recortar", "1e999")).value("error", ""),
              "Falha no processamento: o pedido não é um JSON válido (número fora do limite).");
    // The token here belongs to no session, yet the answer is about the number: the body is parsed
    // in full before the session is looked for.
    EXPECT_EQ(json_of(post_json("/api/trechos", R"({"token": "x", "clips": [{"start": 1e999}]})"))
                  .value("error", ""),
              "Trechos inválidos: o pedido não é um JSON válido (número fora do limite).");
    // The session is still there to cut.
    EXPECT_EQ(recortar(token, kThreeClips)["clips"].size(), 3u);
}

TEST_F(Edit, ACancelledCutStoresNothing) {
    const std::string token = three_clip_session();
    // The job is cancelled before any request has used its name. The cut that arrives afterwards
    // with the same name must still find itself cancelled.
    ASSERT_EQ(json_of(client().post("/api/cancelar?job=corte-cancelado"))["ok"], true);
    // The lambda limits the lock to the reading of the count. Held across the request below, it
    // would keep the server from reaching the sessions.
    const std::size_t sessions = [] {
        std::lock_guard lock(web_server::LOCK);
        return web_server::SESSIONS.size();
    }();
    const Json reply = recortar(token, "{}", "?job=corte-cancelado");
    EXPECT_EQ(reply.value("cancelado", false), true) << util::json_text(reply);
    // Taken after the last request, because it is held to the end of the test.
    std::lock_guard lock(web_server::LOCK);
    EXPECT_EQ(web_server::SESSIONS.size(), sessions);
}

// ---- edited lists ----

Json trechos(const std::string& token, const std::string& clips) {
    return json_of(
        post_json("/api/trechos", R"({"token": ")" + token + R"(", "clips": )" + clips + "}"));
}

// Meant for queries that should succeed. A status other than 200 is recorded as a failure but the
// body is still parsed, so tests of refusals call the client directly.
Json overview(const std::string& query) {
    const HttpReply reply = client().get("/api/visao_geral?" + query);
    EXPECT_EQ(reply.status, 200) << query << ": " << reply.body;
    return Json::parse(reply.body);
}

std::string span_query(const std::string& token, double start, double end, int bars) {
    // The times are written by the JSON writer because the callers compare bars exactly: a time
    // that lost digits on its way into the query could shift the span by a few samples.
    return "token=" + token + "&inicio=" + util::json_text(start) + "&fim=" + util::json_text(end) +
           "&barras=" + std::to_string(bars);
}

TEST_F(Edit, AnEditedListBecomesANewSessionOverTheSameAudio) {
    const std::string token = three_clip_session();
    // Adjacent clips are allowed; an end a fraction of a millisecond past the audio's end is
    // brought back to it; a missing text is empty.
    const Json reply = trechos(token, R"([{"start": 0.5, "end": 2.5, "text": "olá"},
        {"start": 2.5, "end": 6.25}, {"start": 7.1, "end": 9.5008, "text": ""}])");
    ASSERT_EQ(reply["clips"].size(), 3u) << util::json_text(reply);
    // The last end was sent as 9.5008, which is 0.8 ms past the audio, and is expected back as
    // 9.5. The list of refusals further down has 9.502, 2 ms past, which is too far.
    const std::vector<std::tuple<double, double, std::string>> expected = {
        {0.5, 2.5, "olá"}, {2.5, 6.25, ""}, {7.1, 9.5, ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The times are compared exactly, without the tolerance used for detected clips: what the
        // user typed has to come back unchanged.
        const Json& c = reply["clips"][i];
        EXPECT_EQ(c["start"].get<double>(), std::get<0>(expected[i])) << i;
        EXPECT_EQ(c["end"].get<double>(), std::get<1>(expected[i])) << i;
        EXPECT_EQ(c["duration"].get<double>(), std::get<1>(expected[i]) - std::get<0>(expected[i]));
        EXPECT_EQ(c["text"], std::get<2>(expected[i])) << i;
        // Each clip's envelope is the overview of its span at 40 bars.
        EXPECT_EQ(reply["waveforms"][i],
                  overview(span_query(reply["token"], std::get<0>(expected[i]),
                                      std::get<1>(expected[i]), 40))["bars"])
            << i;
    }
    EXPECT_EQ(reply["nome"], "Entrevista.wav");
    const auto old_session = web_server::find_session(token);
    const auto new_session = session_of(reply);
    ASSERT_TRUE(old_session && new_session);
    EXPECT_EQ(new_session->audio.get(), old_session->audio.get());
    // The edit must leave the list of the old session in place, so that its token can still be
    // used.
    EXPECT_EQ(old_session->clips.size(), 3u);
    // The new session is a session like any other: its clips export.
    const TempDir out;
    const Json exported =
        json_of(post_json("/api/exportar", util::json_text({{"token", reply["token"]},
                                                            {"pasta", out.path().string()},
                                                            {"config", {{"format", "wav"}}}})));
    EXPECT_EQ(exported.value("total", 0), 3) << util::json_text(exported);
    // The exported files are numbered from 1, so this is the second clip, from 2.5 to 6.25 s.
    EXPECT_NEAR(probe(out / "trecho_002.wav").duration, 3.75, 0.001);
}

// A long transcribed list with its texts is more than a mebibyte of JSON; the page sends it
// whole after every edit.
TEST_F(Edit, AListOfThousandsOfClipsWithTheirTextsIsTakenWhole) {
    const std::string token = three_clip_session();
    const std::string text(300, 'a');
    std::string list = "[";
    constexpr int kCount = 4500;
    // Clip i starts at 2i ms and lasts 1.5 ms, which leaves 0.5 ms before the next. The last one
    // runs from 8.998 to 8.9995 s, so all 4500 fit in the 9.5 s of audio in order and without
    // overlap. With at least 300 bytes of text each, the list passes 1.3 million bytes.
    for (int i = 0; i < kCount; ++i) {
        list += R"({"start":)" + util::json_text(i * 0.002) + R"(,"end":)" +
                util::json_text(i * 0.002 + 0.0015) + R"(,"text":")" + text + "\"},";
    }
    // Replaces the comma left behind by the last clip.
    list.back() = ']';
    ASSERT_GT(list.size(), 1024u * 1024u);
    const Json reply = trechos(token, list);
    // A reply without an error reads as an empty string here. On a refusal the test stops with the
    // reason, before it looks for clips that are not there.
    ASSERT_EQ(reply.value("error", ""), "");
    ASSERT_EQ(reply["clips"].size(), std::size_t{kCount});
    EXPECT_EQ(reply["clips"][kCount - 1]["text"], text);
}

TEST_F(Edit, BadEditedListsAreRefusedNamingTheClip) {
    const std::string token = three_clip_session();
    std::string too_many = "[";
    // One clip more than the limit. They also overlap each other, so the expected message shows
    // that the count is checked before the order.
    for (int i = 0; i < 20001; ++i) too_many += R"({"start":0,"end":1},)";
    too_many.back() = ']';
    struct Case {
        std::string what;
        std::string clips;   // the "clips" member's text; empty: none
        std::string reason;  // after "Trechos inválidos: "
    };
    // The reasons count clips from 1 and quote the offending value as JSON. Most rows keep the
    // other clips valid so that one rule alone is broken; the last row with a null text uses clips
    // that touch at 1 s, which is allowed. A span of 0.3 ms is refused with the same words as an
    // empty one.
    const std::vector<Case> cases = {
        {"no list", "", R"("clips" não é uma lista de trechos.)"},
        {"not a list", R"({"start": 0, "end": 1})", R"("clips" não é uma lista de trechos.)"},
        {"empty", "[]", "a lista está vazia; deixe ao menos um trecho."},
        {"not an object", R"([{"start": 0, "end": 1}, 7])", "o trecho 2 não é um objeto."},
        {"no start", R"([{"end": 1}])", R"(o trecho 1 não tem o início ("start").)"},
        {"no end", R"([{"start": 0, "end": 1}, {"start": 2}])",
         R"(o trecho 2 não tem o fim ("end").)"},
        {"start as text", R"([{"start": "0", "end": 1}])",
         R"(o início do trecho 1 não é um número: "0".)"},
        {"end a boolean", R"([{"start": 0, "end": true}])",
         "o fim do trecho 1 não é um número: true."},
        {"end null", R"([{"start": 0, "end": null}])", "o fim do trecho 1 não é um número: null."},
        {"negative start", R"([{"start": -0.5, "end": 1}])",
         "o trecho 1 começa antes do início do áudio (-0.5 s)."},
        {"past the end", R"([{"start": 0, "end": 1}, {"start": 2, "end": 9.502}])",
         "o trecho 2 termina em 9.502 s, depois do fim do áudio (9.5 s)."},
        {"empty span", R"([{"start": 0, "end": 1}, {"start": 2, "end": 2}])",
         "o trecho 2 não termina depois de começar (início 2 s, fim 2 s)."},
        {"end before start", R"([{"start": 3, "end": 2}])",
         "o trecho 1 não termina depois de começar (início 3 s, fim 2 s)."},
        {"under a millisecond", R"([{"start": 1.0001, "end": 1.0004}])",
         "o trecho 1 não termina depois de começar (início 1.0001 s, fim 1.0004 s)."},
        {"overlapping", R"([{"start": 0, "end": 2}, {"start": 1.5, "end": 3}])",
         "o trecho 2 começa em 1.5 s, antes do fim do trecho 1 (2 s): os trechos devem estar em "
         "ordem e sem sobreposição."},
        {"out of order", R"([{"start": 3, "end": 4}, {"start": 0, "end": 1}])",
         "o trecho 2 começa em 0 s, antes do fim do trecho 1 (4 s): os trechos devem estar em "
         "ordem e sem sobreposição."},
        {"text a number", R"([{"start": 0, "end": 1, "text": 5}])",
         "o texto do trecho 1 não é um texto: 5."},
        {"text null", R"([{"start": 0, "end": 1}, {"start": 1, "end": 2, "text": null}])",
         "o texto do trecho 2 não é um texto: null."},
        {"over the limit", too_many, "são 20001 trechos, e o limite é 20000."},
    };
    // Counted after the session above was stored, so a refused list that still created a session
    // would show as one too many.
    const std::size_t sessions = [] {
        std::lock_guard lock(web_server::LOCK);
        return web_server::SESSIONS.size();
    }();
    for (const auto& c : cases) {
        // The token is good in each case, so the refusal is about the list. An empty text leaves
        // the "clips" member out altogether, which is not the same as sending an empty list.
        const std::string body = R"({"token": ")" + token + "\"" +
                                 (c.clips.empty() ? "" : R"(, "clips": )" + c.clips) + "}";
        const Json reply = json_of(post_json("/api/trechos", body));
        // The whole reply is compared, so an extra member such as "kind" or "clips" would fail the
        // case as well.
        EXPECT_EQ(reply, Json({{"error", "Trechos inválidos: " + c.reason}})) << c.what;
    }
    EXPECT_EQ(json_of(post_json("/api/trechos", "{")),
              Json({{"error", "Trechos inválidos: o pedido não é um JSON válido."}}));
    std::lock_guard lock(web_server::LOCK);
    EXPECT_EQ(web_server::SESSIONS.size(), sessions);
}

// ---- envelopes of spans ----

TEST_F(Edit, TheOverviewOfAClipsSpanIsItsEnvelope) {
    const Json processed = process(
        speech_like(),
        R"({"target_duration": 2, "min_duration": 0.5, "max_duration": 6, "min_pause": 0.3})");
    const std::string token = processed["token"];
    ASSERT_GT(processed["clips"].size(), 5u);
    for (std::size_t i = 0; i < processed["clips"].size(); ++i) {
        const Json& c = processed["clips"][i];
        const Json o =
            overview(span_query(token, c["start"].get<double>(), c["end"].get<double>(), 40));
        // Equality is exact on purpose: the times from the reply, sent back through the query,
        // must select the same samples and divide them into the same 40 bars as the cut did.
        EXPECT_EQ(o["bars"], processed["waveforms"][i]) << i;
        EXPECT_EQ(o["start"], c["start"]);
        EXPECT_EQ(o["end"], c["end"]);
    }
}

TEST_F(Edit, TheOverviewsDefaultsClampsAndShape) {
    const std::string token = three_clip_session();
    const Json whole = overview("token=" + token);
    EXPECT_EQ(whole["start"], 0.0);
    EXPECT_EQ(whole["end"], 9.5);
    EXPECT_EQ(whole["duration"], 9.5);
    ASSERT_EQ(whole["bars"].size(), 1000u);
    // The tones are at half of full scale; the pauses (3 to 4 s, 6.5 to 7.5 s) are silent.
    for (std::size_t i = 0; i < 1000; ++i) {
        // The middle of the bar, each bar being 9.5 ms wide: bar 300 has its middle at 2.855 s.
        const double t = 9.5 * (static_cast<double>(i) + 0.5) / 1000;
        const double bar = whole["bars"][i].get<double>();
        // Bars within 20 ms of an edge are left unchecked, since one that straddles it mixes tone
        // and silence. A bar reaches 4.75 ms to each side of its middle, so the others lie wholly
        // on one side.
        const bool pause = (t > 3.02 && t < 3.98) || (t > 6.52 && t < 7.48);
        // The last tone lasts to the end of the audio, so it needs no upper limit.
        const bool tone = (t > 0.02 && t < 2.98) || (t > 4.02 && t < 6.48) || t > 7.52;
        if (pause) {
            EXPECT_EQ(bar, 0.0) << t;
        }
        if (tone) {
            EXPECT_NEAR(bar, 0.5, 0.01) << t;
        }
    }
    // Times outside the audio are brought back to its ends: -3 becomes 0 and 99 becomes 9.5.
    const Json clamped = overview("token=" + token + "&inicio=-3&fim=99&barras=7");
    EXPECT_EQ(clamped["start"], 0.0);
    EXPECT_EQ(clamped["end"], 9.5);
    EXPECT_EQ(clamped["bars"].size(), 7u);
    EXPECT_EQ(overview("token=" + token + "&inicio=4.5&barras=1")["bars"].size(), 1u);
    // The largest number of bars that is accepted; 4001 is among the refusals below, as is 0 at
    // the other end.
    EXPECT_EQ(overview("token=" + token + "&fim=2&barras=4000")["bars"].size(), 4000u);

    // A late end is clamped, but a start of 99 s leaves no span to show and is refused, as are
    // equal or reversed times. "nan" and "inf" are refused although common number parsers accept
    // them, and "1s" because of what follows the digit.
    for (const std::string& query :
         {std::string("inicio=abc"), std::string("fim=1s"), std::string("inicio=nan"),
          std::string("fim=inf"), std::string("inicio=5&fim=5"), std::string("inicio=6&fim=5"),
          std::string("inicio=99"), std::string("barras=0"), std::string("barras=4001"),
          std::string("barras=2.5"), std::string("barras=muitas"), std::string("barras=-1")}) {
        const HttpReply reply = client().get("/api/visao_geral?token=" + token + "&" + query);
        EXPECT_EQ(reply.status, 400) << query;
        const Json body = Json::parse(reply.body);
        // The refusal holds the message and nothing else.
        ASSERT_EQ(body.size(), 1u) << query << ": " << reply.body;
        EXPECT_EQ(body.value("error", "").rfind("Visão geral: ", 0), 0u) << query << reply.body;
    }
}

// ---- silences ----

std::vector<std::pair<double, double>> silences(const std::string& token) {
    const Json reply = json_of(client().get("/api/silencios?token=" + token));
    // A reply without the member records a failure here and then reads as an empty list. A caller
    // that expects no silences is therefore still caught by this check.
    EXPECT_TRUE(reply.contains("silences")) << util::json_text(reply);
    std::vector<std::pair<double, double>> out;
    for (const Json& s : reply.value("silences", Json::array()))
        out.emplace_back(s.at(0).get<double>(), s.at(1).get<double>());
    return out;
}

// The test recording has tones at 0 to 3, 4 to 6.5 and 7.5 to 9.5 s; these are the two gaps
// between them.
void expect_the_two_pauses(const std::vector<std::pair<double, double>>& got,
                           const std::string& what) {
    ASSERT_EQ(got.size(), 2u) << what;
    EXPECT_NEAR(got[0].first, 3.0, kDetected) << what;
    EXPECT_NEAR(got[0].second, 4.0, kDetected) << what;
    EXPECT_NEAR(got[1].first, 6.5, kDetected) << what;
    EXPECT_NEAR(got[1].second, 7.5, kDetected) << what;
}

TEST_F(Edit, SilencesAreTheSessionsOwnOrDetectedOnceWithTheDefaults) {
    const std::string bytes = read_file(route_service().speech);
    // Its own detection: pauses of 1 s are not pauses at 1.5 s.
    const Json long_pauses = json_of(upload(bytes, "x.wav", R"({"min_pause": 1.5})"));
    // Detecting afresh with the defaults would return two pauses, as it does for the fixed session
    // below. An empty list therefore shows that the session's own result was used.
    EXPECT_TRUE(silences(long_pauses["token"]).empty());
    // A new cut in another mode keeps what the detection found.
    EXPECT_TRUE(silences(recortar(long_pauses["token"], R"({"mode": "fixed"})")["token"]).empty());
    expect_the_two_pauses(silences(three_clip_session()), "pause session");

    // Never detected: once with the defaults, then kept for every session of that audio.
    const Json fixed = json_of(upload(bytes, "x.wav", R"({"mode": "fixed"})"));
    // The length of the log so far. It is read after the upload, so that the text past this point
    // belongs to the silences and the edit alone.
    const std::size_t calls = ffmpeg_calls().size();
    expect_the_two_pauses(silences(fixed["token"]), "fixed session");
    // The edited session is made after the first detection, so it must find the pauses already
    // known for the audio it shares.
    const Json edited = trechos(fixed["token"], R"([{"start": 1, "end": 2}])");
    expect_the_two_pauses(silences(edited["token"]), "edited from the fixed session");
    // Found in the session's PCM: no ffmpeg run for them.
    if (ffmpeg_calls_recorded()) {
        EXPECT_EQ(ffmpeg_calls().substr(calls), "");
    }
    expect_the_two_pauses(silences(transcribed_session()), "transcribed session");
}

// ---- padding ----

TEST_F(Edit, PaddingWidensClipsWithinTheAudioAndNeverIntoANeighbour) {
    struct Case {
        std::string cfg;
        std::vector<std::pair<double, double>> clips;
    };
    const std::string three = R"("target_duration": 1, "min_duration": 0.5, "max_duration": 5)";
    // With 0.2 s of padding the gap from 3 to 4 s shrinks to 3.2 to 3.8, and the one from 6.5 to
    // 7.5 to 6.7 to 7.3. With 0.6 s the sides would cross, so they meet in the middle, at 3.5 and
    // 7; asking for 2 s changes nothing more. The outer ends stay at 0 and 9.5 throughout.
    const std::vector<Case> cases = {
        {"{" + three + "}", {{0, 3}, {4, 6.5}, {7.5, 9.5}}},
        {"{" + three + R"(, "padding": 0})", {{0, 3}, {4, 6.5}, {7.5, 9.5}}},
        {"{" + three + R"(, "padding": null})", {{0, 3}, {4, 6.5}, {7.5, 9.5}}},
        {"{" + three + R"(, "padding": 0.2})", {{0, 3.2}, {3.8, 6.7}, {7.3, 9.5}}},
        // Gaps of 1 s against 1.2 s of padding: each side takes half.
        {"{" + three + R"(, "padding": 0.6})", {{0, 3.5}, {3.5, 7}, {7, 9.5}}},
        {"{" + three + R"(, "padding": 2})", {{0, 3.5}, {3.5, 7}, {7, 9.5}}},
        // Adjacent blocks do not move; the audio's ends hold.
        {R"({"mode": "fixed", "target_duration": 4, "padding": 1})", {{0, 4}, {4, 8}, {8, 9.5}}},
    };
    const std::string bytes = read_file(route_service().speech);
    const std::string base = three_clip_session();
    for (const auto& c : cases) {
        // Each row goes through both routes. The new cut starts from the same base session each
        // time, not from the previous row's result, so padding cannot add up.
        for (const bool again : {false, true}) {
            const Json reply =
                again ? recortar(base, c.cfg) : json_of(upload(bytes, "x.wav", c.cfg));
            const std::string what = c.cfg + (again ? " (new cut)" : " (processing)");
            const Json& clips = reply["clips"];
            ASSERT_EQ(clips.size(), c.clips.size()) << what << ": " << util::json_text(reply);
            for (std::size_t i = 0; i < clips.size(); ++i) {
                const double start = clips[i]["start"], end = clips[i]["end"];
                EXPECT_NEAR(start, c.clips[i].first, kDetected) << what << " #" << i;
                EXPECT_NEAR(end, c.clips[i].second, kDetected) << what << " #" << i;
                // The bounds are strict, apart from the tolerance above, which would let a clip
                // start 10 ms before the audio.
                EXPECT_GE(start, 0.0) << what;
                EXPECT_LE(end, 9.5) << what;
                if (i > 0) {
                    // Padded neighbours may touch but not overlap. Judged by the tolerance alone,
                    // each could reach 15 ms into the other.
                    EXPECT_LE(clips[i - 1]["end"].get<double>(), start) << what << " #" << i;
                }
                // The envelope is the padded clip's.
                EXPECT_EQ(reply["waveforms"][i],
                          overview(span_query(reply["token"], start, end, 40))["bars"])
                    << what;
            }
        }
    }
}

// ---- sessions without audio ----

TEST_F(Edit, ASubtitleSessionHasNoAudioToEdit) {
    const std::string token = subtitle_session();
    const std::string no_audio = "esta sessão não tem áudio. Processe o arquivo novamente.";
    // The settings here and the clip list below are acceptable in themselves, so the missing audio
    // is the one ground for refusal. Each route puts its own prefix before the same sentence.
    EXPECT_EQ(recortar(token, "{}").value("error", ""), "Falha no processamento: " + no_audio);
    EXPECT_EQ(trechos(token, R"([{"start": 0, "end": 1}])").value("error", ""),
              "Trechos inválidos: " + no_audio);
    // Asked through the client directly, because overview() expects a 200.
    const HttpReply overview_reply = client().get("/api/visao_geral?token=" + token);
    EXPECT_EQ(overview_reply.status, 400);
    EXPECT_EQ(Json::parse(overview_reply.body).value("error", ""), "Visão geral: " + no_audio);
    EXPECT_EQ(json_of(client().get("/api/silencios?token=" + token)).value("error", ""),
              "Falha ao detectar as pausas: " + no_audio);
}

// ---- expired sessions ----

TEST_F(Edit, EveryNewRouteAnswersAnUnknownTokenAsAnExpiredSession) {
    const std::string unknown(32, 'a');
    const Json expired = {{"error", "Sessão expirada. Processe novamente."},
                          {"kind", "session_expired"}};
    // Several requests have a second defect: no token, a list as the body, a number as the token,
    // an empty clip list. The expired session must be reported ahead of these, so "clips": [] does
    // not get the message about an empty list that it gets with a good token.
    const std::vector<std::pair<std::string, HttpReply>> replies = {
        {"recortar", post_json("/api/recortar", R"({"token": ")" + unknown + R"(", "cfg": {}})")},
        {"recortar without token", post_json("/api/recortar", R"({"cfg": {}})")},
        {"recortar, body a list", post_json("/api/recortar", "[]")},
        {"trechos", post_json("/api/trechos", R"({"token": ")" + unknown +
                                                  R"(", "clips": [{"start": 0, "end": 1}]})")},
        {"trechos, token a number", post_json("/api/trechos", R"({"token": 5, "clips": []})")},
        {"visao_geral", client().get("/api/visao_geral?token=" + unknown)},
        {"visao_geral without token", client().get("/api/visao_geral?inicio=0")},
        {"silencios", client().get("/api/silencios?token=" + unknown)},
        {"silencios without token", client().get("/api/silencios")},
        {"existentes", post_json("/api/existentes", R"({"token": ")" + unknown + R"("})")},
    };
    // The whole body is compared, so "kind" has to be there as well as the message, and nothing
    // else.
    for (const auto& [what, reply] : replies) EXPECT_EQ(json_of(reply), expired) << what;
}

}  // namespace
}  // namespace marloft::testing
