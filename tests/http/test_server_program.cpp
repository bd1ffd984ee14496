// The marloft-server program itself, started as a child process beside its application folder:
// it prints its address, and a generated recording goes the whole road over real HTTP through
// the system's ffmpeg (the Windows ffmpeg.exe under Wine): processing into clips at the pauses,
// then an MP3 export of one clip.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "support/audio_fixtures.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "util/job.h"
#include "util/json_text.h"
#include "util/launcher.h"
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
    std::string query = "/api/processar?nome=fala.wav&cfg=";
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

}  // namespace
}  // namespace marloft::testing
