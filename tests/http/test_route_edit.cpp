// The clip editor's routes over real HTTP with real ffmpeg: a new cut of a stored session
// (/api/recortar) against a fresh processing of the same file, edited clip lists
// (/api/trechos), span envelopes (/api/visao_geral), the silences to snap to (/api/silencios),
// and the padding around clips.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::testing {
namespace {

using util::Json;

constexpr double kMs = 0.001;

// What the fake transcription service says of route_service().speech.
const char* const kThreeSentences = R"({"segments": [{"start": 0.0, "end": 3.0, "text": " um"},
    {"start": 4.0, "end": 6.5, "text": "dois"}, {"start": 7.5, "end": 9.5, "text": "três "}]})";
constexpr double kDetected = 0.015;  // silence detection lands within a few samples of the edge

// Forty seconds of speech-like stereo audio as an MP3: phrases of syllables (voiced bursts with
// harmonics and soft edges, their loudness varying) separated by pauses from a quarter of a
// second to one and a half, over a faint noise floor. Made once per test process.
const std::filesystem::path& speech_like() {
    static const std::filesystem::path made = [] {
        std::mt19937 random(20261214);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Pcm pcm{44100, 2, {}};
        const auto add = [&](double seconds, double amplitude, double f0) {
            const auto frames = static_cast<std::size_t>(seconds * pcm.sample_rate);
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(i) / pcm.sample_rate;
                const double envelope =
                    amplitude * std::sin(std::numbers::pi * static_cast<double>(i) / frames);
                double v = 0;
                for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
                v = envelope * v / 2.1 + 0.002 * (unit(random) - 0.5);
                const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
                pcm.samples.push_back(sample);
                pcm.samples.push_back(sample);
            }
        };
        double total = 0;
        while (total < 40) {
            const int syllables = 3 + static_cast<int>(unit(random) * 9);
            for (int s = 0; s < syllables; ++s) {
                const double length = 0.12 + 0.13 * unit(random);
                add(length, 0.3 + 0.5 * unit(random), 110 + 110 * unit(random));
                const double dip = 0.02 + 0.05 * unit(random);
                add(dip, 0, 100);
                total += length + dip;
            }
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

Json process(const std::filesystem::path& file, const std::string& cfg,
             const std::string& nome = "fala.mp3") {
    return json_of(upload(read_file(file), nome, cfg));
}

Json recortar(const std::string& token, const std::string& cfg, const std::string& query = "") {
    return json_of(
        post_json("/api/recortar" + query, R"({"token": ")" + token + R"(", "cfg": )" + cfg + "}"));
}

void expect_same_clips(const Json& got, const Json& expected, const std::string& what) {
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
        EXPECT_DOUBLE_EQ(a["duration"].get<double>(),
                         a["end"].get<double>() - a["start"].get<double>());
        EXPECT_EQ(a["text"], b["text"]) << what << " #" << i;
        EXPECT_EQ(got["waveforms"][i].size(), 40u) << what;
    }
    EXPECT_EQ(got["nome"], expected["nome"]) << what;
}

std::shared_ptr<const web_server::Session> session_of(const Json& reply) {
    return web_server::find_session(reply.value("token", ""));
}

class Edit : public ::testing::Test {
  protected:
    void SetUp() override {
        route_service();
        set_legacy_key(std::nullopt);
        route_service().groq->set_reply(200, R"({"segments": []})");
    }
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
    };
    const Json fixed_base = process(speech_like(), R"({"mode": "fixed", "target_duration": 5})");
    const Json pause_base = process(
        speech_like(), R"({"target_duration": 4, "min_pause": 0.8, "silence_thresh": -30})");
    for (const auto& cfg : settings) {
        const Json fresh = process(speech_like(), cfg);
        ASSERT_FALSE(fresh["clips"].empty()) << cfg << ": " << util::json_text(fresh);
        for (const Json* base : {&fixed_base, &pause_base}) {
            const Json again = recortar((*base)["token"], cfg);
            expect_same_clips(again, fresh, cfg);
            // A new session over the same decoded audio; the old one stays.
            const auto old_session = session_of(*base);
            const auto new_session = session_of(again);
            ASSERT_TRUE(old_session);
            ASSERT_TRUE(new_session);
            EXPECT_NE(again["token"], (*base)["token"]);
            EXPECT_EQ(new_session->audio.get(), old_session->audio.get()) << cfg;
        }
    }
}

TEST_F(Edit, ANewCutSharesTheAudioInTheMemoryCount) {
    const Json base = process(route_service().speech, kThreeClips);
    const auto before = web_server::sessions_held_bytes();
    const Json again = recortar(base["token"], R"({"mode": "fixed", "target_duration": 2})");
    ASSERT_EQ(again["clips"].size(), 5u) << util::json_text(again);
    const auto audio_bytes = session_of(base)->audio->samples().size() * sizeof(std::int16_t);
    // The new session adds its own few clips, not a second copy of the PCM.
    EXPECT_LT(web_server::sessions_held_bytes() - before, audio_bytes / 10);
}

TEST_F(Edit, TheTranscriptionModeGroupsTheStoredSentencesWithoutANewRequest) {
    const std::string token = transcribed_session();
    const std::string cfg = R"({"mode": "whisper", "target_duration": 5, "min_duration": 0.5,
        "max_duration": 7})";
    const Json fresh = process(route_service().speech, cfg, "Entrevista.wav");
    ASSERT_EQ(fresh["clips"].size(), 2u) << util::json_text(fresh);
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
    const std::string token = three_clip_session();
    // Without a key nothing is encoded or sent.
    const std::size_t before = route_service().groq->requests().size();
    const Json no_key = recortar(token, cfg);
    EXPECT_EQ(no_key.value("kind", ""), "key") << util::json_text(no_key);
    EXPECT_EQ(no_key.value("error", "").rfind("Falha no processamento: ", 0), 0u);
    EXPECT_EQ(route_service().groq->requests().size(), before);

    set_legacy_key("gsk_legado");
    route_service().groq->set_reply(200, kThreeSentences);
    const Json fresh = process(route_service().speech, cfg, "Entrevista.wav");
    const std::size_t requests = route_service().groq->requests().size();
    const Json again = recortar(token, cfg);
    expect_same_clips(again, fresh, "transcribed from the session's audio");
    const auto sent = route_service().groq->requests();
    ASSERT_EQ(sent.size(), requests + 1);
    // The compact form: Opus in Ogg, named so.
    EXPECT_NE(sent.back().body.find("filename=\"audio.ogg\""), std::string::npos);
    EXPECT_NE(sent.back().body.find("OggS"), std::string::npos);
    const auto session = session_of(again);
    ASSERT_TRUE(session && session->sentences);
    EXPECT_EQ(session->sentences->size(), 3u);
    // The new session keeps them: cutting it again asks nothing more.
    expect_same_clips(recortar(again["token"], cfg), fresh, "kept sentences");
    EXPECT_EQ(route_service().groq->requests().size(), requests + 1);
}

TEST_F(Edit, BadSettingsFailAsTheProcessingFails) {
    const std::string token = three_clip_session();
    struct Case {
        std::string cfg;
        std::string message;  // after "Falha no processamento: "
    };
    const std::vector<Case> cases = {
        {"[1, 2]", "as configurações não são um objeto JSON"},
        {"null", "as configurações não são um objeto JSON"},
        {R"({"min_pause": "meio"})", R"(valor inválido para "min_pause": "meio")"},
        {R"({"silence_thresh": [1]})", R"(valor inválido para "silence_thresh": [1])"},
        {R"({"mode": "fixed", "target_duration": 0})",
         "A duração do bloco deve ser maior que zero."},
        {R"({"mode": "fixed", "target_duration": -3})",
         "A duração do bloco deve ser maior que zero."},
        {R"({"mode": "whisper", "whisper_language": 5})",
         R"(valor inválido para "whisper_language": 5)"},
        {R"({"padding": 2.5})", R"(valor inválido para "padding": 2.5)"},
        {R"({"padding": -0.1})", R"(valor inválido para "padding": -0.1)"},
        {R"({"padding": "1"})", R"(valor inválido para "padding": "1")"},
    };
    for (const auto& c : cases) {
        const Json fresh = json_of(upload(read_file(route_service().speech), "x.wav", c.cfg));
        const Json again = recortar(token, c.cfg);
        EXPECT_EQ(again.value("error", ""), "Falha no processamento: " + c.message) << c.cfg;
        EXPECT_EQ(again.value("kind", ""), "failure") << c.cfg;
        // Word for word what the processing says.
        EXPECT_EQ(again, fresh) << c.cfg;
    }
    // The session is still there to cut.
    EXPECT_EQ(recortar(token, kThreeClips)["clips"].size(), 3u);
}

TEST_F(Edit, ACancelledCutStoresNothing) {
    const std::string token = three_clip_session();
    ASSERT_EQ(json_of(client().post("/api/cancelar?job=corte-cancelado"))["ok"], true);
    const std::size_t sessions = [] {
        std::lock_guard lock(web_server::LOCK);
        return web_server::SESSIONS.size();
    }();
    const Json reply = recortar(token, "{}", "?job=corte-cancelado");
    EXPECT_EQ(reply.value("cancelado", false), true) << util::json_text(reply);
    std::lock_guard lock(web_server::LOCK);
    EXPECT_EQ(web_server::SESSIONS.size(), sessions);
}

}  // namespace
}  // namespace marloft::testing
