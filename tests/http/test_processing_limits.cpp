// POST /api/processar over real HTTP with input that is not what it claims and settings or files
// past the service's limits: uploads that name other files (an HLS playlist, a concat list),
// truncated files, settings that would make empty or countless clips, and the memory budget of
// the sessions, with real ffmpeg on generated audio.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/clip_limits.h"
#include "audio/tools.h"
#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::testing {
namespace {

using util::Json;
namespace fs = std::filesystem;

const std::string kFailure = "Falha no processamento: ";
const std::string kExpired = "Sessão expirada. Processe novamente.";

class ProcessingLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        route_service();
        set_legacy_key("gsk_teste");
        route_service().groq->set_reply(
            200, R"({"segments": [{"start": 0.0, "end": 2.0, "text": "a"}]})");
    }
    void TearDown() override {
        web_server::set_session_budget(budget_);
        EXPECT_TRUE(temp_copies().empty());
    }
    const std::uint64_t budget_ = web_server::session_budget();
};

// A media file made once per test process, in the service's media folder.
fs::path media(const std::string& name, const std::vector<Stretch>& stretches) {
    const fs::path path = route_service().media / name;
    if (!fs::exists(path)) make_audio_file(path, stretches);
    return path;
}

std::string error_of(const HttpReply& reply) {
    // A failure carries its message and its kind, nothing of a result.
    const Json body = json_of(reply);
    EXPECT_EQ(body.size(), body.contains("kind") ? 2u : 1u) << util::json_text(body);
    return body.value("error", "");
}

// Each clip of the reply plays: its preview is a WAV.
void expect_clips_play(const Json& reply, const std::string& what) {
    const std::string token = reply.value("token", "");
    for (std::size_t i = 0; i < reply["clips"].size(); ++i) {
        const auto preview = client().get("/api/preview/" + token + "/" + std::to_string(i));
        EXPECT_EQ(preview.status, 200) << what << " #" << i;
        EXPECT_EQ(preview.header("Content-Type"), "audio/wav") << what << " #" << i;
        EXPECT_GT(preview.body.size(), 44u) << what << " #" << i;
    }
}

TEST_F(ProcessingLimits, UploadsThatNameOtherFilesAreRefusedInEveryMode) {
    SKIP_UNLESS_FFMPEG_CALLS_RECORDED();
    // A file of the user's that an upload names; ffmpeg would read it through the playlist or
    // the list if it were let.
    const fs::path secret = media("segredo.mp3", {{4000, true}});
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:4.0,\n" +
                                 secret.string() + "\n#EXT-X-ENDLIST\n";
    const std::string concat = "ffconcat version 1.0\nfile '" + secret.string() + "'\n";
    const std::string relative_concat =
        "ffconcat version 1.0\nfile '../media/" + secret.filename().string() + "'\n";
    struct Case {
        std::string what, nome, bytes;
    };
    const std::vector<Case> cases = {
        {"HLS playlist", "lista.m3u8", playlist},
        {"HLS playlist under another name", "musica.mp3", playlist},
        {"concat list", "lista.ffconcat", concat},
        {"concat list, relative name", "lista.txt", relative_concat},
    };
    for (const auto& c : cases) {
        for (const std::string cfg : {R"({})", R"({"mode": "fixed"})", R"({"mode": "whisper"})"}) {
            const std::string what = c.what + ", " + cfg;
            const std::string calls_before = ffmpeg_calls();
            EXPECT_EQ(error_of(upload(c.bytes, c.nome, cfg)), kFailure + audio::kUnacceptedFormat)
                << what;
            // The refusal came from the probe, ffprobe run with the restriction (its message is
            // that of a refused format), before any run of ffmpeg (ffprobe is not among the
            // calls the test service notes).
            EXPECT_EQ(ffmpeg_calls().substr(calls_before.size()), "") << what;
        }
    }
}

TEST_F(ProcessingLimits, OrdinaryFormatsAreStillRead) {
    const std::vector<Stretch> tone = {{3000, true}};
    for (const std::string name :
         {"a.mp3", "a.m4a", "a.ogg", "a.opus", "a.flac", "a.wma", "a.mka", "a.aiff", "a.wav"}) {
#ifdef _WIN32
        // The Windows ffmpeg.exe of these tests reads these two but has no encoder or muxer to
        // make them.
        if (name == "a.wma" || name == "a.mka") continue;
#endif
        const std::string bytes = read_file(media("formato-" + name, tone));
        const Json reply =
            json_of(upload(bytes, name, R"({"mode": "fixed", "target_duration": 2})"));
        ASSERT_TRUE(reply.contains("clips")) << name << ": " << util::json_text(reply);
        ASSERT_EQ(reply["clips"].size(), 2u) << name << ": " << util::json_text(reply);
        EXPECT_NEAR(reply["clips"][1]["end"].get<double>(), 3.0, 0.1) << name;
    }
}

TEST_F(ProcessingLimits, ATruncatedFileIsCutWhereItsAudioEnds) {
    // A 10 s MP3 whose header still says 10 s, with only its first 30 % left.
    const fs::path full = media("dez-segundos.mp3", {{10000, true}});
    const std::string bytes = read_file(full);
    const std::string cut = bytes.substr(0, bytes.size() * 3 / 10);
    const ProbeInfo claimed = probe(full);
    ASSERT_NEAR(claimed.duration, 10.0, 0.1);

    struct Case {
        std::string what, cfg;
        std::vector<double> starts;  // the audio holds about 3 s
    };
    const std::vector<Case> cases = {
        {"fixed blocks of 2 s", R"({"mode": "fixed", "target_duration": 2})", {0, 2}},
        {"pauses, one block", R"({})", {0}},
        {"transcription past the audio",
         R"({"mode": "whisper", "target_duration": 1, "min_duration": 0.5, "max_duration": 5})",
         {0}},
    };
    route_service().groq->set_reply(200, R"({"segments": [{"start": 0.0, "end": 2.0, "text": "um"},
        {"start": 2.0, "end": 4.0, "text": "dois"}, {"start": 5.0, "end": 9.0, "text": "três"}]})");
    for (const auto& c : cases) {
        const Json reply = json_of(upload(cut, "cortado.mp3", c.cfg));
        ASSERT_TRUE(reply.contains("clips")) << c.what << ": " << util::json_text(reply);
        const Json& clips = reply["clips"];
        ASSERT_EQ(clips.size(), c.starts.size()) << c.what << ": " << util::json_text(clips);
        for (std::size_t i = 0; i < clips.size(); ++i)
            EXPECT_DOUBLE_EQ(clips[i]["start"].get<double>(), c.starts[i]) << c.what;
        // The last clip ends where the decoded audio ends, near 3 s, not at the claimed 10 s.
        const double end = clips.back()["end"].get<double>();
        EXPECT_GT(end, 2.5) << c.what;
        EXPECT_LT(end, 3.5) << c.what;
        EXPECT_DOUBLE_EQ(clips.back()["duration"].get<double>(),
                         end - clips.back()["start"].get<double>());
        expect_clips_play(reply, c.what);
        // The user is told that the file seems incomplete, with what its header says and what
        // could be read; the cut itself succeeds.
        ASSERT_TRUE(reply.contains("arquivo_incompleto")) << c.what;
        const Json& incomplete = reply["arquivo_incompleto"];
        EXPECT_NEAR(incomplete.value("duracao_indicada", 0.0), 10.0, 0.1) << c.what;
        EXPECT_NEAR(incomplete.value("duracao_lida", 0.0), end, 0.01) << c.what;
        EXPECT_EQ(
            incomplete.value("aviso", "")
                .rfind("O arquivo parece incompleto: o cabeçalho dele indica 0:10 de áudio, mas só "
                       "foi possível ler 0:03.",
                       0),
            0u)
            << util::json_text(incomplete);
    }
    // The whole file says nothing of the kind.
    EXPECT_FALSE(json_of(upload(bytes, "inteiro.mp3", "{}")).contains("arquivo_incompleto"));
}

TEST_F(ProcessingLimits, NoClipWithoutAudioReachesTheReply) {
    // Settings under which the detector and the probe disagree by less than a millisecond, or a
    // threshold above full scale that makes everything silence.
    const std::string speech = read_file(route_service().speech);
    for (const std::string cfg :
         {R"({"silence_thresh": 10})", R"({"silence_thresh": 30, "min_pause": 0.01})",
          R"({"silence_thresh": -200})", R"({"min_pause": 0.001, "target_duration": 0.001})"}) {
        const Json reply = json_of(upload(speech, "fala.wav", cfg));
        ASSERT_TRUE(reply.contains("clips")) << cfg << ": " << util::json_text(reply);
        for (const Json& c : reply["clips"]) {
            EXPECT_GT(c["duration"].get<double>(), 0.0) << cfg << ": " << util::json_text(c);
            EXPECT_LE(c["end"].get<double>(), 9.5) << cfg;
        }
        expect_clips_play(reply, cfg);
    }
}

TEST_F(ProcessingLimits, SettingsThatWouldGiveCountlessClipsAreRefused) {
    SKIP_UNLESS_FFMPEG_CALLS_RECORDED();
    const std::string long_tone = read_file(media("tom-25s.wav", {{25000, true}}));
    struct Case {
        std::string what, cfg;
        bool decoded;  // whether the decode ran before the refusal
    };
    const std::vector<Case> cases = {
        {"fixed blocks of 1 ms", R"({"mode": "fixed", "target_duration": 0.001})", false},
        {"pauses, maximum of 1 ms",
         R"({"target_duration": 0.001, "max_duration": 0.001, "min_duration": 0})", true},
    };
    for (const auto& c : cases) {
        const std::string calls_before = ffmpeg_calls();
        EXPECT_EQ(error_of(upload(long_tone, "tom.wav", c.cfg)), kFailure + audio::kTooManyClips)
            << c.what;
        const std::string calls = ffmpeg_calls().substr(calls_before.size());
        EXPECT_EQ(calls.find("pcm_s16le") != std::string::npos, c.decoded) << c.what << calls;
    }
    // At the limit the same settings work: 20 s in blocks of 1 ms. A block whose bounds, in
    // seconds, truncate to the same millisecond holds no audio and is left out, so a little
    // under 20,000 clips come back, each of them playable.
    const std::string twenty = read_file(media("tom-20s.wav", {{20000, true}}));
    const Json reply =
        json_of(upload(twenty, "tom.wav", R"({"mode": "fixed", "target_duration": 0.001})"));
    ASSERT_TRUE(reply.contains("clips")) << util::json_text(reply).substr(0, 300);
    EXPECT_LE(reply["clips"].size(), audio::kMaxClips);
    EXPECT_GT(reply["clips"].size(), 19'000u);
    for (const Json& c : reply["clips"]) ASSERT_GT(c["duration"].get<double>(), 0.0);
}

TEST_F(ProcessingLimits, SessionsPastTheBudgetDropTheLeastRecentlyUsed) {
    const std::string speech = read_file(route_service().speech);
    // Room for two sessions of `speech` (9.5 s of 44.1 kHz mono: 837,900 bytes) and not three.
    web_server::set_session_budget(2 * 837'900 + 64 * 1024);
    const auto process = [&] {
        const Json reply = json_of(upload(speech, "fala.wav", kThreeClips));
        return reply.value("token", "");
    };
    const std::string a = process();
    const std::string b = process();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // Both are played, A last, so B is now the one used longest ago.
    EXPECT_EQ(client().get("/api/preview/" + b + "/0").status, 200);
    EXPECT_EQ(client().get("/api/preview/" + a + "/0").status, 200);
    const std::string c = process();
    ASSERT_FALSE(c.empty());
    EXPECT_LE(web_server::sessions_held_bytes(), web_server::session_budget());

    for (const auto& token : {a, c})
        EXPECT_EQ(client().get("/api/preview/" + token + "/1").status, 200) << token;
    // Every route that reads the dropped token answers it as expired.
    EXPECT_EQ(error_of(client().get("/api/preview/" + b + "/0")), kExpired);
    EXPECT_EQ(
        error_of(post_json("/api/exportar", R"({"token": ")" + b + R"(", "pasta": )" +
                                                util::json_text(route_service().home.string()) +
                                                R"(, "clips": [0]})")),
        kExpired);
    // A token that never named a session stays what it was.
    EXPECT_EQ(client().get("/api/preview/" + std::string(32, 'b') + "/0").status, 404);
    // Nothing of B's plays is left on disk, nor of the others'.
    EXPECT_EQ(preview_files(), std::vector<std::string>{});
}

TEST_F(ProcessingLimits, AudioThatCouldNeverFitIsRefusedBeforeDecoding) {
    const std::string speech = read_file(route_service().speech);
    const std::string prefix =
        kFailure + "O áudio é grande demais para a memória deste computador: decodificado, ";
    const std::string suffix = ". Divida o arquivo em partes menores e processe cada uma.";

    // A real file over a small budget.
    web_server::set_session_budget(100 * 1024);
    const std::string before = error_log();
    EXPECT_EQ(error_of(upload(speech, "fala.wav", R"({"mode": "fixed"})")),
              prefix + "ocuparia 818 KB, e o limite é 100 KB" + suffix);
    EXPECT_EQ(log_records(error_log().substr(before.size()), "PROCESSAR"), 1u);
    web_server::set_session_budget(budget_);

    // A small FLAC whose header claims 99 hours of 7.1 audio at 192 kHz: about a terabyte of
    // PCM, refused from the claim, whatever the machine's memory.
    const fs::path flac = route_service().media / "mentira.flac";
    convert_with_ffmpeg(route_service().speech, flac, {"-ar", "192000", "-ac", "8", "-t", "0.1"});
    std::string bytes = read_file(flac);
    // STREAMINFO starts after "fLaC" and its 4-byte block header; its bytes 10 to 17 hold the
    // rate (20 bits), channels (3), bits (5) and the total of samples (36), which is set to
    // its largest value.
    std::uint64_t packed = 0;
    for (int i = 0; i < 8; ++i) packed = packed << 8 | static_cast<unsigned char>(bytes[18 + i]);
    packed |= (std::uint64_t{1} << 36) - 1;
    for (int i = 7; i >= 0; --i, packed >>= 8) bytes[18 + i] = static_cast<char>(packed & 0xFF);
    ASSERT_LT(bytes.size(), 200'000u);
    const std::string error = error_of(upload(bytes, "mentira.flac", R"({"mode": "fixed"})"));
    EXPECT_EQ(error.rfind(prefix + "ocuparia 1024,0 GB, e o limite é ", 0), 0u) << error;
    EXPECT_EQ(error.substr(error.size() - suffix.size()), suffix) << error;
}

}  // namespace
}  // namespace marloft::testing
