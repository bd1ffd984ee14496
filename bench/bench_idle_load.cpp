// Load: a page-like client (upload and processing, three previews, an export of two clips as
// WAV) against the in-process service, first alone and then while 200 idle connections are held
// open (each sent half a request head and nothing more). Prints the client's median latencies
// with the idle connections against the same client without them, and the service's threads,
// descriptors and resident memory before and after the idle connections were opened.
//
// Usage: bench_idle_load [rounds]   (needs ffmpeg on the search path; makes its own audio)
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/json_text.h"
#include "util/launcher.h"

namespace marloft::bench {
namespace {

constexpr int kIdle = 200;

int count_entries(const char* folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

struct Latencies {
    std::vector<double> upload, preview, export_;
};

void fail(const char* what, const testing::HttpReply& reply) {
    std::fprintf(stderr, "%s failed: %s %s\n", what, reply.status_line.c_str(),
                 reply.body.substr(0, 200).c_str());
    std::exit(1);
}

void one_round(const testing::HttpClient& client, const std::string& audio,
               const std::filesystem::path& out, Latencies& l) {
    auto start = Clock::now();
    const auto processed = client.post(
        "/api/"
        "processar?nome=fala.wav&cfg=%7B%22mode%22%3A%22fixed%22%2C%22target_duration%22%3A10%7D",
        audio);
    l.upload.push_back(seconds_since(start));
    const auto reply = util::Json::parse(processed.body);
    if (!reply.contains("token")) fail("upload", processed);
    const std::string token = reply["token"];
    for (int i = 0; i < 3; ++i) {
        start = Clock::now();
        const auto preview = client.get("/api/preview/" + token + "/" + std::to_string(i));
        l.preview.push_back(seconds_since(start));
        if (preview.status != 200) fail("preview", preview);
    }
    start = Clock::now();
    util::Json items = util::Json::array();
    for (int i = 0; i < 2; ++i) {
        const auto& clip = reply["clips"][i];
        items.push_back({{"start", clip["start"]}, {"end", clip["end"]}, {"nome", "trecho"}});
        items.back()["nome"] = "trecho_" + std::to_string(i);
    }
    const auto exported =
        client.post("/api/exportar", util::json_text({{"token", token},
                                                      {"pasta", out.string()},
                                                      {"config", {{"format", "wav"}}},
                                                      {"items", items}}));
    l.export_.push_back(seconds_since(start));
    if (exported.status != 200 || exported.body.find("\"error\"") != std::string::npos)
        fail("export", exported);
}

}  // namespace
}  // namespace marloft::bench

int main(int argc, char** argv) {
    using namespace marloft;
    using namespace marloft::bench;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "root" / "www");
    const auto wav = dir / "fala.wav";
    if (util::run_captured(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             "sine=frequency=220:sample_rate=44100:duration=60", "-ac", "1", wav.string()},
            true)
            .exit_code != 0) {
        std::fprintf(stderr, "ffmpeg could not make the audio\n");
        return 1;
    }
    const std::string audio = testing::read_file(wav);
    const int port = testing::start_test_server(dir / "root");
    const testing::HttpClient client(port, std::chrono::minutes(5));

    Latencies warm, alone, loaded;
    one_round(client, audio, dir / "out", warm);
    for (int r = 0; r < rounds; ++r) one_round(client, audio, dir / "out", alone);

    const int threads_before = count_entries("/proc/self/task");
    const int fds_before = count_entries("/proc/self/fd");
    const long rss_before = rss_kib("VmRSS");
    std::vector<std::unique_ptr<testing::RawConnection>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<testing::RawConnection>(port));
        idle.back()->send("GET /api/groq/status HTTP/1.0\r\nHost: 127.0.0.1\r\n");
    }
    // Measured before the loaded rounds, whose sessions (the PCM of each processing) stay in the
    // store and would otherwise be counted as the idle connections' cost.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long rss_idle = rss_kib("VmRSS");
    const auto loaded_start = Clock::now();
    for (int r = 0; r < rounds; ++r) one_round(client, audio, dir / "out", loaded);
    const double loaded_seconds = seconds_since(loaded_start);
    const int threads_after = count_entries("/proc/self/task");
    // The benchmark's own ends of the idle connections are in this process too.
    const int fds_after = count_entries("/proc/self/fd") - kIdle;
    const long rss_after = rss_kib("VmRSS");
    int still_held = 0;
    for (auto& c : idle) still_held += c->silent_for(std::chrono::milliseconds(1)) ? 1 : 0;

    std::printf("%d rounds; with %d idle connections (%d still held at the end, %.1f s)\n", rounds,
                kIdle, still_held, loaded_seconds);
    const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        return median(a) / median(b);
    };
    std::printf("upload+processing / alone: %.3f (medians %.3f / %.3f s)\n",
                ratio(loaded.upload, alone.upload), median(loaded.upload), median(alone.upload));
    std::printf("preview           / alone: %.3f (medians %.4f / %.4f s)\n",
                ratio(loaded.preview, alone.preview), median(loaded.preview),
                median(alone.preview));
    std::printf("export of 2 clips / alone: %.3f (medians %.3f / %.3f s)\n",
                ratio(loaded.export_, alone.export_), median(loaded.export_),
                median(alone.export_));
    std::printf("service threads: %d before, %d with the idle connections\n", threads_before,
                threads_after);
    std::printf(
        "service descriptors: %d before, %d with them (the benchmark's own %d ends "
        "not counted)\n",
        fds_before, fds_after, kIdle);
    std::printf(
        "resident memory: %ld KiB before, %ld KiB with them open (+%ld KiB, %.1f KiB each); "
        "%ld KiB after the loaded rounds, their sessions included\n",
        rss_before, rss_idle, rss_idle - rss_before,
        static_cast<double>(rss_idle - rss_before) / kIdle, rss_after);
    return 0;
}
