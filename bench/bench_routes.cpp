// The processing, preview and export routes over HTTP on the hour of speech (bench/make_data.sh),
// each figure against a baseline measured in the same run:
//  1. upload + processing at pauses (default settings) through the real service on loopback,
//     against the sum of the bare commands the work needs: the ffprobe duration probe, the
//     ffmpeg silence detector, and ffmpeg decoding to 16-bit PCM into /dev/null, run one after
//     the other. The peak resident growth of the process (the service runs inside it) is given
//     as a ratio to the size of the decoded PCM;
//  2. the preview of the clip nearest one minute, against bare ffmpeg cutting that span out of
//     the MP3 into a WAV;
//  3. the export of ten clips as MP3 at 192 kb/s, against bare ffmpeg encoding the same ten
//     spans from the MP3, one after another.
// Usage: bench_routes [FILE] [ROUNDS=3]   (rounds of 2 and 3; processing runs once per round)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/json_text.h"
#include "util/launcher.h"

namespace {

using namespace marloft::bench;

using namespace marloft;
using util::Json;

double run_timed(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const int code = util::run(util::ChildProcess{argv, 0, {}, {}, {}});
    if (code != 0) {
        std::fprintf(stderr, "%s failed (%d)\n", argv[0].c_str(), code);
        std::exit(1);
    }
    return seconds_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string fmt_seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// The upload streamed from the file in blocks, as a browser sends it.
testing::HttpReply upload(int port, const std::string& file, const std::string& query) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    testing::RawConnection conn(port);
    conn.send("POST /api/processar?" + query + " HTTP/1.0\r\nHost: 127.0.0.1:" +
              std::to_string(port) + "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        conn.send(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    return conn.read_reply(std::chrono::minutes(30));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "bench/data/speech_60min.mp3";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (::access(file.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "%s: missing (run bench/make_data.sh)\n", file.c_str());
        return 1;
    }
    const testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "root" / "www");
    const int port = testing::start_test_server(dir.path() / "root");
    const testing::HttpClient client(port, std::chrono::minutes(30));

    // 1. Upload + processing against the bare commands.
    std::vector<double> route_times, bare_times, growth_ratio;
    Json session;
    for (int round = 0; round < rounds; ++round) {
        bare_times.push_back(
            run_timed({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                       "default=noprint_wrappers=1:nokey=1", file}) +
            run_timed({"ffmpeg", "-hide_banner", "-nostats", "-i", file, "-af",
                       "silencedetect=noise=-35dB:d=0.5", "-f", "null", "-"}) +
            run_timed({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-i", file, "-f",
                       "s16le", "-acodec", "pcm_s16le", "-y", "/dev/null"}));
        reset_peak();
        const long before = peak_rss_kib();
        const auto start = Clock::now();
        const auto reply = upload(port, file, "nome=fala.mp3&cfg=%7B%7D");
        route_times.push_back(seconds_since(start));
        session = Json::parse(reply.body);
        if (!session.contains("token")) {
            std::fprintf(stderr, "processing failed: %s\n", reply.body.substr(0, 300).c_str());
            return 1;
        }
        const double duration = session["clips"].back()["end"].get<double>();
        const double pcm_kib = duration * 44100 * 2 * 2 / 1024;
        growth_ratio.push_back((peak_rss_kib() - before) / pcm_kib);
        std::printf(
            "round %d: routes %.2f s, bare commands %.2f s, %zu clips, peak growth %.3f x PCM\n",
            round + 1, route_times.back(), bare_times.back(), session["clips"].size(),
            growth_ratio.back());
    }
    std::printf(
        "processing over HTTP / bare probe+silencedetect+decode: %.3f (medians %.2f / %.2f s)\n",
        median(route_times) / median(bare_times), median(route_times), median(bare_times));
    std::printf("peak resident growth / PCM size: %.3f\n", median(growth_ratio));

    // 2. The preview of the clip nearest one minute.
    const std::string token = session["token"];
    const Json& clips = session["clips"];
    std::size_t minute = 0;
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (std::fabs(clips[i]["duration"].get<double>() - 60) <
            std::fabs(clips[minute]["duration"].get<double>() - 60))
            minute = i;
    const double start_s = clips[minute]["start"], length_s = clips[minute]["duration"];
    std::vector<double> preview_times, preview_bare;
    for (int round = 0; round < rounds * 3; ++round) {
        auto start = Clock::now();
        const auto reply = client.get("/api/preview/" + token + "/" + std::to_string(minute));
        preview_times.push_back(seconds_since(start));
        if (reply.status != 200) return 1;
        preview_bare.push_back(
            run_timed({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-ss",
                       fmt_seconds(start_s), "-t", fmt_seconds(length_s), "-i", file, "-y",
                       (dir / "bare.wav").string()}));
    }
    std::printf("preview of a %.1f s clip / bare ffmpeg cut to WAV: %.3f (medians %.3f / %.3f s)\n",
                length_s, median(preview_times) / median(preview_bare), median(preview_times),
                median(preview_bare));

    // 3. Ten clips exported as MP3.
    Json items = Json::array();
    std::vector<std::pair<double, double>> spans;
    for (std::size_t i = 0; i < clips.size() && items.size() < 10; ++i) {
        items.push_back({{"start", clips[i]["start"]}, {"end", clips[i]["end"]}});
        spans.emplace_back(clips[i]["start"].get<double>(), clips[i]["duration"].get<double>());
    }
    std::vector<double> export_times, export_bare;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto reply =
            client.post("/api/exportar", util::json_text({{"token", token},
                                                          {"pasta", (dir / "out").string()},
                                                          {"config", {{"fade", 20}}},
                                                          {"items", items}}));
        export_times.push_back(seconds_since(start));
        if (Json::parse(reply.body).value("total", 0) != 10) return 1;
        double bare = 0;
        for (std::size_t i = 0; i < spans.size(); ++i)
            bare += run_timed({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-ss",
                               fmt_seconds(spans[i].first), "-t", fmt_seconds(spans[i].second),
                               "-i", file, "-b:a", "192k", "-y",
                               (dir / ("bare" + std::to_string(i) + ".mp3")).string()});
        export_bare.push_back(bare);
    }
    std::printf("export of 10 clips as MP3 / bare ffmpeg encodes: %.3f (medians %.2f / %.2f s)\n",
                median(export_times) / median(export_bare), median(export_times),
                median(export_bare));
    return 0;
}
