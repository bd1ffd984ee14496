// The marloft-server program itself, started as a child process beside its application folder:
// it prints its address, and a generated recording goes the whole road over real HTTP through
// the system's ffmpeg (the Windows ffmpeg.exe under Wine): processing into clips at the pauses,
// then an MP3 export of one clip; and a program killed mid-export, which takes its ffmpeg with
// it, and whose leftover temp file the next run's export clears; and a program killed again and
// again while it saves a large project, which leaves every time the old project or the new one
// whole.
#include <gtest/gtest.h>
#ifdef __linux__
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/audio_fixtures.h"
#include "support/http_client.h"
#include "support/projects.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/job.h"
#include "util/json_text.h"
#include "util/launcher.h"
#include "util/new_file.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "marloft-program-test-key-0123456789";

// The program under test, run on a thread of its own until the test ends it through its job.
class ServerProgram {
  public:
    ServerProgram() {
        // The build folder mirrors the application folder; the tests live one folder below.
        const fs::path program =
            util::executable_file().parent_path().parent_path() / MARLOFT_SERVER_PROGRAM;
        util::set_environment_variable("MARLOFT_ACCESS_KEY", std::string(kKey));
        thread_ = std::thread([this, program] {
            util::JobScope scope(&job_);
            util::ChildProcess child;
            child.argv = {util::path_utf8(program), "--port", "0"};
            child.on_stdout = [this](std::string_view chunk) {
                std::lock_guard lock(mutex_);
                out_.append(chunk);
                changed_.notify_all();
            };
            child.on_stderr = [this](std::string_view chunk) {
                std::lock_guard lock(mutex_);
                out_.append(chunk);
            };
            try {
                util::run(child);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                out_ += std::string("\n[launcher] ") + e.what();
            }
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~ServerProgram() {
        job_.cancel();  // the launcher kills the program
        thread_.join();
        util::set_environment_variable("MARLOFT_ACCESS_KEY", std::nullopt);
    }

    // The port from the address the program prints; nullopt when it printed none in time.
    std::optional<int> port() {
        static const std::regex address(R"(http://127\.0\.0\.1:(\d+)/#key=([A-Za-z0-9_-]+))");
        std::unique_lock lock(mutex_);
        std::smatch m;
        changed_.wait_for(lock, 60s, [&] { return ended_ || std::regex_search(out_, m, address); });
        if (!std::regex_search(out_, m, address) || m[2].str() != kKey) return std::nullopt;
        return std::stoi(m[1]);
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return out_;
    }

  private:
    util::Job job_;
    std::mutex mutex_;  // guards out_ and ended_
    std::condition_variable changed_;
    std::string out_;
    bool ended_ = false;
    std::thread thread_;
};

std::string url_encode_cfg(const std::string& cfg) {
    std::string query;
    for (const char c : cfg) {
        static const char* hex = "0123456789ABCDEF";
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b)) {
            query += c;
        } else {
            query += '%';
            query += hex[b >> 4];
            query += hex[b & 15];
        }
    }
    return query;
}

TEST(ServerProgram, ProcessesAndExportsAGeneratedRecording) {
    TempDir dir;
    const fs::path speech = dir / "fala.wav";
    make_audio_file(speech,
                    {{3000, true}, {1000, false}, {2500, true}, {1000, false}, {2000, true}});

    ServerProgram server;
    const auto port = server.port();
    ASSERT_TRUE(port) << server.output();
    const HttpClient client(*port, 120s, std::string(kKey));
    EXPECT_EQ(client.get("/").status, 200);

    const std::string cfg = R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 5})";
    const std::string query = "/api/processar?nome=fala.wav&cfg=" + url_encode_cfg(cfg);
    const HttpReply processed = client.post(query, read_file(speech));
    ASSERT_EQ(processed.status, 200) << processed.raw.substr(0, 400);
    const util::Json reply = util::Json::parse(processed.body);
    ASSERT_TRUE(reply.contains("clips")) << processed.body.substr(0, 400);
    const util::Json& clips = reply["clips"];
    ASSERT_EQ(clips.size(), 3u) << processed.body.substr(0, 400);
    const double lengths[] = {3.0, 2.5, 2.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(clips[i]["end"].get<double>() - clips[i]["start"].get<double>(), lengths[i],
                    0.3)
            << i;
    }

    const fs::path out = dir.path() / util::utf8_path("saída 中");
    const util::Json request = {{"token", reply["token"]},
                                {"pasta", util::path_utf8(out)},
                                {"items", util::Json::array({{{"start", clips[1]["start"]},
                                                              {"end", clips[1]["end"]},
                                                              {"nome", "Segundo trecho"}}})}};
    const HttpReply exported = client.post("/api/exportar", util::json_text(request),
                                           {{"Content-Type", "application/json"}});
    ASSERT_EQ(exported.status, 200);
    EXPECT_EQ(util::Json::parse(exported.body).value("total", 0), 1) << exported.body;
    const ProbeInfo info = probe(out / "Segundo trecho.mp3");
    EXPECT_EQ(info.codec, "mp3");
    EXPECT_NEAR(info.duration, 2.5, 0.35);
}

#ifdef __linux__
// The processes whose parent is `parent`, with their names as /proc gives them.
std::vector<std::pair<int, std::string>> children_of(int parent) {
    std::vector<std::pair<int, std::string>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = read_file(entry.path() / "stat");
        } catch (...) {
            continue;
        }
        // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z')
            out.emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
    }
    return out;
}

// Whether `pid` is still a process that runs (a zombie has ended).
bool running(int pid) {
    try {
        const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    } catch (...) {
        return false;
    }
}

template <typename F>
bool within(std::chrono::seconds limit, F condition,
            std::chrono::microseconds poll = std::chrono::milliseconds(50)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The pid of the marloft-server that this process started last.
int program_pid() {
    int program = 0;
    for (const auto& [pid, name] : children_of(::getpid()))
        if (name == "marloft-server") program = std::max(program, pid);
    return program;
}

// A session of `speech` on `server`: its token and first clip.
util::Json first_clip(const HttpClient& client, const fs::path& speech) {
    const std::string cfg = R"({"mode": "fixed", "target_duration": 2})";
    const HttpReply processed =
        client.post("/api/processar?nome=fala.wav&cfg=" + url_encode_cfg(cfg), read_file(speech));
    EXPECT_EQ(processed.status, 200) << processed.raw.substr(0, 400);
    const util::Json reply = util::Json::parse(processed.body);
    EXPECT_TRUE(reply.contains("clips")) << processed.body.substr(0, 400);
    return reply;
}

util::Json export_request(const util::Json& session, const fs::path& folder) {
    const util::Json& clip = session["clips"][0];
    return {
        {"token", session["token"]},
        {"pasta", util::path_utf8(folder)},
        {"items", util::Json::array(
                      {{{"start", clip["start"]}, {"end", clip["end"]}, {"nome", "Primeiro"}}})}};
}

TEST(ServerProgram, KilledMidExportTakesItsEncoderWithItAndTheNextExportClearsTheTempFile) {
    TempDir dir;
    const fs::path speech = dir / "fala.wav";
    make_audio_file(speech, {{3000, true}, {1000, false}, {2000, true}});
    const fs::path out = dir / "saida";
    const auto ffmpeg = util::find_on_path("ffmpeg");
    ASSERT_TRUE(ffmpeg);
    // An encoder that hangs, as one on a stuck disk would: the program's ffmpeg decodes, but
    // the encoding becomes a sleep in the same process.
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    write_file(tools / "ffmpeg",
               "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -b:a ] && exec sleep 120; done\n"
               "exec '" +
                   *ffmpeg + "' \"$@\"\n");
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
    if (const auto ffprobe = util::find_on_path("ffprobe"))
        fs::create_symlink(*ffprobe, tools / "ffprobe");

    int encoder = 0;
    {
        util::set_environment_variable("MARLOFT_FFMPEG", util::path_utf8(tools / "ffmpeg"));
        ServerProgram server;
        const auto port = server.port();
        util::set_environment_variable("MARLOFT_FFMPEG", std::nullopt);
        ASSERT_TRUE(port) << server.output();
        const int program = program_pid();
        ASSERT_NE(program, 0);
        const HttpClient client(*port, 120s, std::string(kKey));
        const util::Json session = first_clip(client, speech);
        ASSERT_TRUE(session.contains("token"));
        std::thread exporting([&] {
            try {
                client.post("/api/exportar", util::json_text(export_request(session, out)),
                            {{"Content-Type", "application/json"}});
            } catch (...) {
                // The program is killed under it.
            }
        });
        const bool started = within(60s, [&] {
            for (const auto& [pid, name] : children_of(program))
                if (name == "sleep") encoder = pid;
            return encoder != 0;
        });
        ::kill(program, SIGKILL);
        exporting.join();
        ASSERT_TRUE(started) << server.output();
    }
    EXPECT_TRUE(within(10s, [&] { return !running(encoder); }))
        << "the encoder outlived the program";
    if (running(encoder)) ::kill(encoder, SIGKILL);

    // The temp file that the killed export left, as it is found a while later; beside it what
    // the clearing must leave: a temp file written a moment ago (another export's), one held
    // open by another process, and names that are not the export's.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left[0].filename().string().starts_with(".marloft-")) << left[0];
    const auto long_ago = fs::file_time_type::clock::now() - 2 * util::kStaleTempAge;
    fs::last_write_time(left[0], long_ago);
    const std::vector<std::string> kept = {".marloft-0123456789abcdef.part",
                                           ".marloft-fedcba9876543210.part", ".marloft-x.part",
                                           "marloft-0123456789abcdef.part"};
    for (const auto& name : kept) write_file(out / name, "");
    for (std::size_t i = 1; i < kept.size(); ++i) fs::last_write_time(out / kept[i], long_ago);
    std::FILE* held = std::fopen((out / kept[1]).c_str(), "rb");
    ASSERT_TRUE(held);
    util::hold_file(held);

    ServerProgram server;
    const auto port = server.port();
    ASSERT_TRUE(port) << server.output();
    const HttpClient client(*port, 120s, std::string(kKey));
    const util::Json session = first_clip(client, speech);
    const HttpReply exported =
        client.post("/api/exportar", util::json_text(export_request(session, out)),
                    {{"Content-Type", "application/json"}});
    std::fclose(held);
    EXPECT_EQ(util::Json::parse(exported.body).value("total", 0), 1) << exported.body;
    EXPECT_FALSE(fs::exists(left[0]));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(out / name)) << name;
    EXPECT_TRUE(fs::exists(out / "Primeiro.mp3"));
}

TEST(ServerProgram, KilledWhileSavingAProjectLeavesTheOldOrTheNewOneWhole) {
    constexpr int kKills = 10;
    TempDir dir;
    const auto appdata_before = util::environment_variable("APPDATA");
    util::set_environment_variable("APPDATA", util::path_utf8(dir / "appdata"));
    struct Restore {
        std::optional<std::string> value;
        ~Restore() { util::set_environment_variable("APPDATA", value); }
    } restore{appdata_before};
    const fs::path folder = dir / "appdata" / "Marloft" / "projetos";
    const std::string id = fingerprint(25);
    const fs::path file = folder / (id + ".json");
    // About 10 MB each: long enough to write that a kill lands inside the write.
    std::vector<std::string> versions;
    for (int k = 0; k <= kKills; ++k)
        versions.push_back(large_project_text(id, 1714585200000.0 + k, 20000, 400));
    const auto saves_to = [](int port) { return HttpClient(port, 120s, std::string(kKey)); };
    const auto temp_file_there = [&folder] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().starts_with(".marloft-")) return true;
        return false;
    };
    // One whole save, timed: the kills below come at points spread over that time.
    std::chrono::microseconds whole_save{};
    {
        ServerProgram server;
        const auto port = server.port();
        ASSERT_TRUE(port) << server.output();
        const auto start = std::chrono::steady_clock::now();
        const HttpReply saved = saves_to(*port).post("/api/projeto", versions[0]);
        whole_save = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_EQ(util::Json::parse(saved.body).value("ok", false), true) << saved.body;
    }

    int whole = 0;         // the version the file holds
    int in_the_write = 0;  // kills that came while the save's temp file was there
    for (int k = 1; k <= kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        ServerProgram server;
        const auto port = server.port();
        ASSERT_TRUE(port) << server.output();
        const int program = program_pid();
        ASSERT_NE(program, 0);
        std::atomic<bool> answered{false};
        bool said_ok = false;
        std::thread saving([&] {
            try {
                const HttpReply reply = saves_to(*port).post("/api/projeto", versions[k]);
                said_ok =
                    reply.status == 200 && util::Json::parse(reply.body).value("ok", false) == true;
            } catch (...) {
                // The program is killed under it.
            }
            answered = true;
        });
        // Every other kill comes at a point of the whole save's time (while the body arrives,
        // while it is checked, most while it is written), whatever way of writing it takes; the
        // others once the save's temp file shows, from at once to a few milliseconds into it.
        bool temp_seen = false;
        if (k % 2) {
            // 55%, 65%... 95%: the writing is at the end.
            std::this_thread::sleep_for(whole_save * (50 + 5 * k) / 100);
            temp_seen = temp_file_there();
        } else {
            within(
                30s, [&] { return answered || (temp_seen = temp_file_there()); }, 100us);
            std::this_thread::sleep_for(std::chrono::microseconds(500 * (k % 6)));
        }
        const bool answered_before = answered;
        ::kill(program, SIGKILL);
        saving.join();

        const std::string now = read_file(file);
        if (now == versions[k]) {
            whole = k;
        } else {
            EXPECT_TRUE(now == versions[whole])
                << "the file holds " << now.size() << " bytes, neither version " << whole << " ("
                << versions[whole].size() << ") nor " << k << " (" << versions[k].size() << ")";
            EXPECT_FALSE(said_ok) << "the save said ok, and the file does not hold it";
        }
        if (temp_seen && !answered_before) ++in_the_write;
    }
    EXPECT_GT(in_the_write, 0) << "no kill came while a temp file was written";
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == id + ".json" || name.starts_with(".marloft-")) << name;
    }
}
#endif

}  // namespace
}  // namespace marloft::testing
