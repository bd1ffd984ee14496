// Jobs over real HTTP with real ffmpeg: the progress that GET /api/progresso reports while a file
// is processed or exported, POST /api/cancelar and a client that goes away, and what each
// leaves behind (no session, no temp copy, no child process, only whole files). Also that
// processing in one pass gives exactly the clips, envelopes and samples of the two-run way.
#include <gtest/gtest.h>
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <sys/types.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "audio/assembly.h"
#include "audio/clip_audio.h"
#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;
using namespace std::chrono_literals;

// Sixteen minutes of tones and pauses as a small MP3: long enough that decoding it takes a
// visible while and is done in two parts at once, small enough to make quickly. Made once per
// test process.
const fs::path& long_file() {
    static const fs::path made = [] {
        const fs::path path = route_service().media / "long.mp3";
        std::vector<Stretch> stretches;
        for (int ms = 0; ms < 16 * 60 * 1000; ms += 4000) {
            stretches.push_back({3300, true});
            stretches.push_back({700, false});
        }
        const fs::path wav = route_service().media / "long.wav";
        write_wav(wav, make_pcm(stretches, 22050, 1));
        convert_with_ffmpeg(wav, path, {"-b:a", "32k"});
        fs::remove(wav);
        return path;
    }();
    return made;
}

std::size_t session_count() {
    std::lock_guard lock(web_server::LOCK);
    return web_server::SESSIONS.size();
}

// Processes of which this test process is the parent (ffmpeg children, once started).
std::vector<int> child_processes() {
    std::vector<int> children;
#ifdef _WIN32
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == ::GetCurrentProcessId())
            children.push_back(static_cast<int>(entry.th32ProcessID));
    }
    ::CloseHandle(snapshot);
#else
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": comm may hold spaces, so read after its closing paren.
        const auto paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(line.substr(paren + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self && state != "Z") children.push_back(std::stoi(pid));
    }
#endif
    return children;
}

// Children end a little after their job does; give them a moment.
bool no_children_soon() {
    for (int i = 0; i < 300; ++i) {
        if (child_processes().empty()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

Json progress(const std::string& job) {
    const HttpReply reply = client().get("/api/progresso?job=" + job);
    if (reply.status != 200) return Json();
    return Json::parse(reply.body);
}

// Polls the job until `ready` holds for its progress, or fails after a while.
Json wait_for(const std::string& job, const std::function<bool(const Json&)>& ready) {
    for (int i = 0; i < 3000; ++i) {
        const Json p = progress(job);
        if (p.is_object() && ready(p)) return p;
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "job " << job << " never reached the state waited for";
    return Json();
}

HttpReply cancel(const std::string& job) {
    return client().post("/api/cancelar?job=" + job);
}

std::string job_query(const std::string& job, const std::string& cfg) {
    return "nome=long.mp3&cfg=" + url_encode(cfg) + "&job=" + job;
}

class Jobs : public ::testing::Test {
  protected:
    void SetUp() override { long_file(); }
    void TearDown() override {
        EXPECT_TRUE(temp_copies().empty());
        EXPECT_TRUE(no_children_soon());
    }
};

TEST_F(Jobs, ProcessingProgressRisesToTheEndAndEndsWithTheReply) {
    const std::string bytes = read_file(long_file());
    for (const std::string mode : {"pauses", "fixed"}) {
        const std::string job = "p-" + mode;
        const std::string cfg = mode == "fixed" ? R"({"mode": "fixed", "target_duration": 30})"
                                                : R"({"target_duration": 20})";
        std::atomic<bool> replied{false};
        HttpReply reply;
        std::thread upload([&] {
            reply = upload_raw_query(bytes, job_query(job, cfg));
            replied = true;
        });
        std::vector<Json> seen;
        while (!replied) {
            const Json p = progress(job);
            if (p.is_object()) seen.push_back(p);
            std::this_thread::sleep_for(5ms);
        }
        upload.join();
        const Json body = json_of(reply);
        ASSERT_TRUE(body.contains("token")) << util::json_text(body);

        ASSERT_FALSE(seen.empty()) << mode;
        double last = 0;
        bool midway = false, decoding = false;
        for (const Json& p : seen) {
            const double done = p["done"].get<double>();
            EXPECT_GE(done, last) << mode << ": " << util::json_text(p);
            last = done;
            midway = midway || (done > 0.2 && done < 0.9);
            decoding = decoding || p["stage"] == "decoding";
            EXPECT_FALSE(p["cancelled"].get<bool>());
        }
        EXPECT_TRUE(midway) << mode << ": no share between 0.2 and 0.9 was seen";
        EXPECT_TRUE(decoding) << mode;
        // Once the reply is there, the job says it ended whole.
        const Json end = progress(job);
        EXPECT_EQ(end["done"], 1.0) << util::json_text(end);
        EXPECT_EQ(end["finished"], true);
        EXPECT_EQ(end["left"], 0.0);
    }
}

TEST_F(Jobs, CancelledProcessingLeavesNoSessionCopyOrChild) {
    const std::string bytes = read_file(long_file());
    const std::size_t sessions = session_count();
    const std::string log = error_log();
    for (const std::string mode : {"pauses", "fixed"}) {
        const std::string job = "c-" + mode;
        const std::string cfg = mode == "fixed" ? R"({"mode": "fixed"})" : "{}";
        HttpReply reply;
        std::thread upload([&] { reply = upload_raw_query(bytes, job_query(job, cfg)); });
        wait_for(job, [](const Json& p) {
            return p["stage"] == "decoding" && p["done"].get<double>() > 0.15;
        });
        EXPECT_FALSE(child_processes().empty()) << mode << ": ffmpeg should be decoding";
        EXPECT_EQ(json_of(cancel(job)), Json({{"ok", true}}));
        upload.join();
        EXPECT_EQ(json_of(reply), Json::parse(R"({"error": "Processamento cancelado.",
                                                  "cancelado": true})"))
            << mode;
        const Json end = progress(job);
        EXPECT_EQ(end["cancelled"], true);
        EXPECT_EQ(end["finished"], true);
        EXPECT_LT(end["done"].get<double>(), 1.0);
    }
    EXPECT_EQ(session_count(), sessions);
    EXPECT_TRUE(temp_copies().empty());
    EXPECT_TRUE(no_children_soon());
    // A Cancel is no failure: nothing is logged.
    EXPECT_EQ(error_log(), log);
}

TEST_F(Jobs, AClientThatGoesAwayStopsItsProcessing) {
    const std::string bytes = read_file(long_file());
    const std::size_t sessions = session_count();
    const std::string job = "gone";
    {
        RawConnection conn(route_service().port);
        conn.send("POST /api/processar?" + job_query(job, "{}") + " HTTP/1.0\r\n" +
                  client().standard_headers() + "Content-Length: " + std::to_string(bytes.size()) +
                  "\r\n\r\n");
        conn.send(bytes);
        wait_for(job, [](const Json& p) {
            return p["stage"] == "decoding" && p["done"].get<double>() > 0.15;
        });
    }  // closed: the page's Cancel aborts its request the same way
    const Json end = wait_for(job, [](const Json& p) { return p["finished"] == true; });
    EXPECT_EQ(end["cancelled"], true);
    EXPECT_EQ(session_count(), sessions);
    EXPECT_TRUE(temp_copies().empty());
    EXPECT_TRUE(no_children_soon());
}

TEST_F(Jobs, ACancelThatComesBeforeTheRequestStopsItAtOnce) {
    const std::size_t sessions = session_count();
    EXPECT_EQ(json_of(cancel("early")), Json({{"ok", true}}));
    const HttpReply reply = upload_raw_query(read_file(long_file()), job_query("early", "{}"));
    EXPECT_EQ(json_of(reply)["cancelado"], true);
    EXPECT_EQ(session_count(), sessions);
}

TEST_F(Jobs, ProgressOfAnUnknownOrMalformedJob) {
    for (const std::string query : {"job=nunca-visto", "job=a%2Fb", "", "job="}) {
        const HttpReply reply = client().get("/api/progresso?" + query);
        EXPECT_EQ(reply.status, 404) << query;
        EXPECT_EQ(Json::parse(reply.body), Json({{"error", "Trabalho não encontrado."}}));
    }
    EXPECT_EQ(Json::parse(cancel("a%2Fb").body), Json({{"error", "Trabalho não informado."}}));
}

TEST_F(Jobs, ACancelledExportKeepsOnlyWholeFilesAndSaysHowMany) {
    const Json session = json_of(
        upload(read_file(long_file()), "long.mp3", R"({"mode": "fixed", "target_duration": 5})"));
    ASSERT_TRUE(session.contains("token"));
    // Six minutes in five-second blocks (the encoder's padding may add a short last one).
    const std::size_t clips = session["clips"].size();
    ASSERT_GE(clips, 72u);
    const TempDir out;
    const std::string job = "export-cancel";
    HttpReply reply;
    std::thread exporting([&] {
        reply = client().post(
            "/api/exportar?job=" + job,
            util::json_text({{"token", session["token"]}, {"pasta", out.path().string()}}));
    });
    const Json midway = wait_for(job, [](const Json& p) { return p["done"].get<double>() > 0.1; });
    EXPECT_EQ(midway["stage"], "exporting");
    EXPECT_EQ(json_of(cancel(job)), Json({{"ok", true}}));
    exporting.join();
    const Json body = json_of(reply);
    ASSERT_EQ(body["cancelado"], true) << util::json_text(body);
    const std::size_t written = body["total"].get<std::size_t>();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, clips);
    EXPECT_EQ(body["error"], "Exportação cancelada: " + std::to_string(written) + " de " +
                                 std::to_string(clips) + " arquivos foram gravados inteiros.");
    // Exactly the files counted, each a whole five-second MP3, and no unfinished file.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(out.path())) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(name.starts_with("trecho_") && name.ends_with(".mp3")) << name;
        EXPECT_NEAR(probe(entry.path()).duration, 5.0, 0.1) << name;
        ++files;
    }
    EXPECT_EQ(files, written);
}

TEST_F(Jobs, ExportProgressCountsFilesToTheEnd) {
    const std::string token = three_clip_session();
    const TempDir out;
    const Json body =
        json_of(client().post("/api/exportar?job=export-whole",
                              util::json_text({{"token", token}, {"pasta", out.path().string()}})));
    EXPECT_EQ(body["total"], 3) << util::json_text(body);
    const Json end = progress("export-whole");
    EXPECT_EQ(end["stage"], "exporting");
    EXPECT_EQ(end["done"], 1.0);
    EXPECT_EQ(end["finished"], true);
}

// The reply of the one-pass processing against the two runs it replaced: dividir_por_silencio (the
// silence detector into ffmpeg's null output, and the probe), then the decode and the envelopes.
TEST_F(Jobs, OnePassGivesTheClipsEnvelopesAndSamplesOfTwoRuns) {
    SKIP_UNLESS_FFMPEG_CALLS_RECORDED();
    const TempDir dir;
    const fs::path stereo_mp3 = dir / "speech.mp3";
    convert_with_ffmpeg(route_service().speech, stereo_mp3, {"-ac", "2", "-b:a", "128k"});
    struct Case {
        fs::path file;
        std::string cfg;
        double min_pause, min_dur, max_dur, target;
        std::optional<double> thresh;
        std::size_t decodes = 1;  // ffmpeg runs that decode it: two parts of a long file
    };
    const std::vector<Case> cases = {
        {route_service().speech, kThreeClips, 0.5, 0.5, 5, 1, std::nullopt},
        {stereo_mp3, kThreeClips, 0.5, 0.5, 5, 1, std::nullopt},
        {stereo_mp3, R"({"min_pause": 0.3, "silence_thresh": -50, "target_duration": 2})", 0.3, 4,
         600, 2, -50.0},
        {long_file(), R"({"target_duration": 20})", 0.5, 4, 600, 20, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        const std::string what = c.file.filename().string() + " " + c.cfg;
        const std::size_t calls_before = ffmpeg_calls().size();
        const Json reply = json_of(upload(read_file(c.file), c.file.filename().string(), c.cfg));
        ASSERT_TRUE(reply.contains("token")) << what << util::json_text(reply);
        // Only the decode read the file (one ffmpeg run, or two for the parts of a long file);
        // the silences were found in its PCM, with no run of ffmpeg's detector.
        std::size_t decodes = 0, detections = 0;
        std::istringstream calls(ffmpeg_calls().substr(calls_before));
        for (std::string line; std::getline(calls, line);) {
            decodes += line.find("pcm_s16le") != std::string::npos;
            detections += line.find("silencedetect") != std::string::npos;
        }
        EXPECT_EQ(decodes, c.decodes) << what;
        EXPECT_EQ(detections, 0u) << what;

        // The two runs as the route uses them: the clips fitted to the decoded audio.
        const auto decoded = audio::audio_carregado(c.file);
        const audio::Clips clips =
            audio::fit_to_audio(audio::dividir_por_silencio(c.file, c.min_pause, c.min_dur,
                                                            c.max_dur, false, c.thresh, c.target),
                                *decoded);
        ASSERT_EQ(reply["clips"].size(), clips.size()) << what;
        ASSERT_FALSE(clips.empty()) << what;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(reply["clips"][i]["start"].get<double>(), clips[i].start) << what << i;
            EXPECT_EQ(reply["clips"][i]["end"].get<double>(), clips[i].end) << what << i;
            EXPECT_EQ(reply["waveforms"][i].get<std::vector<double>>(),
                      audio::waveform(*decoded, clips[i], 40))
                << what << i;
        }
        const auto session = web_server::find_session(reply["token"].get<std::string>());
        ASSERT_TRUE(session && session->audio);
        EXPECT_EQ(session->audio->sample_rate(), decoded->sample_rate()) << what;
        EXPECT_EQ(session->audio->channels(), decoded->channels()) << what;
        EXPECT_TRUE(session->audio->samples() == decoded->samples()) << what;
    }
}

}  // namespace
}  // namespace marloft::testing
