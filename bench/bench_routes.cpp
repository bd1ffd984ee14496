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
//     spans from the MP3, one after another;
//  4. processing in fixed mode (one decode) against the same bare sequence as in 1;
//  5. the time to the first byte of that preview, against the same bare cut;
//  6. inside the engine, without HTTP: the one ffmpeg run that detects the pauses and decodes
//     (split_at_pauses_and_decode) against the two runs it replaced, the silence detector with
//     its probe beside the decode (dividir_por_silencio alongside audio_carregado);
//  7. with "all" after the rounds: every clip of a processing at target 6 s exported as MP3,
//     against bare ffmpeg encoding the same spans one after another (several minutes);
//  8. a new cut (/api/recortar) of the session of 1 at other pause settings, against that
//     processing itself; once, a new cut at the processing's own settings is checked to give its
//     clips. With "recut" after the rounds, only 1 and 8 run.
// Usage: bench_routes [FILE] [ROUNDS=3] [all|recut]   (processing runs once per round)
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/assembly.h"
#include "audio/clip_audio.h"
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
    util::ChildProcess child;
    child.argv = argv;
    const int code = util::run(child);
    if (code != 0) {
        std::fprintf(stderr, "%s failed (%d)\n", argv[0].c_str(), code);
        std::exit(1);
    }
    return seconds_since(start);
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
    conn.send("POST /api/processar?" + query + " HTTP/1.0\r\n" +
              testing::HttpClient(port).standard_headers() +
              "Content-Length: " + std::to_string(size) + "\r\n\r\n");
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        conn.send(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    return conn.read_reply(std::chrono::minutes(30));
}

// Seconds from sending a GET to the first byte of the reply, and to its end.
std::pair<double, double> time_to_first_byte(int port, const std::string& path) {
    const auto start = Clock::now();
    testing::RawConnection conn(port);
    conn.send("GET " + path + " HTTP/1.0\r\n" + testing::HttpClient(port).standard_headers() +
              "\r\n");
    // silent_for() returns as soon as a byte (or the close) is there.
    while (conn.silent_for(std::chrono::milliseconds(1))) {
    }
    const double first = seconds_since(start);
    const auto reply = conn.read_reply(std::chrono::minutes(5));
    if (reply.status != 200) {
        std::fprintf(stderr, "preview failed: HTTP %d\n", reply.status);
        std::exit(1);
    }
    return {first, seconds_since(start)};
}

double bare_encodes(const std::string& file, const std::vector<std::pair<double, double>>& spans,
                    const std::filesystem::path& dir) {
    double bare = 0;
    for (std::size_t i = 0; i < spans.size(); ++i)
        bare += run_timed({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-ss",
                           fmt_seconds(spans[i].first), "-t", fmt_seconds(spans[i].second), "-i",
                           file, "-b:a", "192k", "-y",
                           (dir / ("bare" + std::to_string(i % 16) + ".mp3")).string()});
    return bare;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "bench/data/speech_60min.mp3";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool every_clip = argc > 3 && std::string(argv[3]) == "all";
    const bool recut_only = argc > 3 && std::string(argv[3]) == "recut";
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    if (::access(file.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "%s: missing (run bench/make_data.sh)\n", file.c_str());
        return 1;
    }
    const testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "root" / "www");
    const int port = testing::start_test_server(dir.path() / "root");
    const testing::HttpClient client(port, std::chrono::minutes(30));

    // 1. Upload + processing against the bare commands.
    std::vector<double> route_times, bare_times, growth_ratio, fixed_times, recut_times, auto_times;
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

        // The same processing with the level read from the file (what the page sends).
        const auto auto_start = Clock::now();
        const auto automatic =
            upload(port, file, "nome=fala.mp3&cfg=%7B%22silence_thresh%22%3A%22auto%22%7D");
        auto_times.push_back(seconds_since(auto_start));
        const Json auto_body = Json::parse(automatic.body);
        if (!auto_body.contains("deteccao")) {
            std::fprintf(stderr, "automatic processing failed: %s\n",
                         automatic.body.substr(0, 300).c_str());
            return 1;
        }
        std::printf("round %d: automatic level %.2f s, %zu clips, %s\n", round + 1,
                    auto_times.back(), auto_body["clips"].size(),
                    util::json_text(auto_body["deteccao"]).c_str());

        // 8. The same session cut again at other pause settings.
        const auto recut_start = Clock::now();
        const auto recut =
            client.post("/api/recortar", util::json_text({{"token", session["token"]},
                                                          {"cfg",
                                                           {{"min_pause", 0.3},
                                                            {"silence_thresh", -40},
                                                            {"target_duration", 20},
                                                            {"min_duration", 2}}}}));
        recut_times.push_back(seconds_since(recut_start));
        const Json recut_body = Json::parse(recut.body);
        if (!recut_body.contains("token")) {
            std::fprintf(stderr, "new cut failed: %s\n", recut.body.substr(0, 300).c_str());
            return 1;
        }
        std::printf("round %d: new cut at other pause settings %.2f s, %zu clips\n", round + 1,
                    recut_times.back(), recut_body["clips"].size());
        if (round == 0) {
            const Json same = Json::parse(
                client
                    .post("/api/recortar", util::json_text({{"token", recut_body["token"]},
                                                            {"cfg", Json::object()}}))
                    .body);
            bool equal = same.contains("clips") && same["clips"].size() == session["clips"].size();
            for (std::size_t i = 0; equal && i < same["clips"].size(); ++i)
                equal = std::fabs(same["clips"][i]["start"].get<double>() -
                                  session["clips"][i]["start"].get<double>()) <= 0.001 &&
                        std::fabs(same["clips"][i]["end"].get<double>() -
                                  session["clips"][i]["end"].get<double>()) <= 0.001;
            std::printf("new cut at the processing's settings gives its clips: %s\n",
                        equal ? "yes" : "NO");
        }
        if (recut_only) continue;
        const auto fixed_start = Clock::now();
        const auto fixed = upload(port, file, "nome=fala.mp3&cfg=%7B%22mode%22%3A%22fixed%22%7D");
        fixed_times.push_back(seconds_since(fixed_start));
        if (!Json::parse(fixed.body).contains("token")) {
            std::fprintf(stderr, "fixed mode failed: %s\n", fixed.body.substr(0, 300).c_str());
            return 1;
        }
        std::printf("round %d: fixed mode %.2f s\n", round + 1, fixed_times.back());
    }
    std::printf(
        "processing over HTTP / bare probe+silencedetect+decode: %.3f (medians %.2f / %.2f s)\n",
        median(route_times) / median(bare_times), median(route_times), median(bare_times));
    // Each round's two processings run back to back, so the ratio of each pair is the steadier
    // figure on a machine that something else loads now and then.
    std::vector<double> auto_pairs;
    for (std::size_t i = 0; i < auto_times.size(); ++i)
        auto_pairs.push_back(auto_times[i] / route_times[i]);
    std::printf(
        "processing with the automatic level / with -35 dB: %.3f (medians %.2f / %.2f s; median "
        "of the rounds' ratios %.3f)\n",
        median(auto_times) / median(route_times), median(auto_times), median(route_times),
        median(auto_pairs));
    std::printf("peak resident growth / PCM size: %.3f\n", median(growth_ratio));
    std::printf("new cut in pause mode / its first processing: %.3f (medians %.2f / %.2f s)\n",
                median(recut_times) / median(route_times), median(recut_times),
                median(route_times));
    if (recut_only) return 0;
    std::printf(
        "processing in fixed mode / bare probe+silencedetect+decode: %.3f (medians %.2f / %.2f "
        "s)\n",
        median(fixed_times) / median(bare_times), median(fixed_times), median(bare_times));

    // 2. The preview of the clip nearest one minute.
    const std::string token = session["token"];
    const Json& clips = session["clips"];
    std::size_t minute = 0;
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (std::fabs(clips[i]["duration"].get<double>() - 60) <
            std::fabs(clips[minute]["duration"].get<double>() - 60))
            minute = i;
    const double start_s = clips[minute]["start"], length_s = clips[minute]["duration"];
    std::vector<double> preview_times, preview_first, preview_bare;
    for (int round = 0; round < rounds * 3; ++round) {
        const auto [first, whole] =
            time_to_first_byte(port, "/api/preview/" + token + "/" + std::to_string(minute));
        preview_first.push_back(first);
        preview_times.push_back(whole);
        preview_bare.push_back(
            run_timed({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-ss",
                       fmt_seconds(start_s), "-t", fmt_seconds(length_s), "-i", file, "-y",
                       (dir / "bare.wav").string()}));
    }
    std::printf("preview of a %.1f s clip / bare ffmpeg cut to WAV: %.3f (medians %.3f / %.3f s)\n",
                length_s, median(preview_times) / median(preview_bare), median(preview_times),
                median(preview_bare));
    std::printf("preview's first byte / bare ffmpeg cut to WAV: %.4f (medians %.4f / %.3f s)\n",
                median(preview_first) / median(preview_bare), median(preview_first),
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
        if (Json::parse(reply.body).value("total", 0) != 10) {
            std::fprintf(stderr, "export failed: %s\n", reply.body.substr(0, 300).c_str());
            return 1;
        }
        export_bare.push_back(bare_encodes(file, spans, dir.path()));
    }
    std::printf("export of 10 clips as MP3 / bare ffmpeg encodes: %.3f (medians %.2f / %.2f s)\n",
                median(export_times) / median(export_bare), median(export_times),
                median(export_bare));

    // 6. Inside the engine: the processing's own work (the decode, in two parts for a long file,
    // and the silences found in its PCM) against ffmpeg's detector on the file beside a decode.
    std::vector<double> one_pass, two_runs;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto one =
            audio::split_at_pauses_and_decode(file, 0.5, 4.0, 600.0, false, std::nullopt, 60.0);
        one_pass.push_back(seconds_since(start));
        start = Clock::now();
        auto decoding =
            std::async(std::launch::async, [&] { return audio::audio_carregado(file); });
        const auto clips2 =
            audio::dividir_por_silencio(file, 0.5, 4.0, 600.0, false, std::nullopt, 60.0);
        const auto audio2 = decoding.get();
        two_runs.push_back(seconds_since(start));
        const bool same =
            one.clips.size() == clips2.size() && one.audio->samples() == audio2->samples();
        std::printf("round %d: decode and scan %.2f s, two runs %.2f s, same result: %s\n",
                    round + 1, one_pass.back(), two_runs.back(), same ? "yes" : "NO");
    }
    std::printf(
        "engine: decode and scan / silencedetect beside the decode: %.3f (medians %.2f / %.2f "
        "s)\n",
        median(one_pass) / median(two_runs), median(one_pass), median(two_runs));

    // 7. Every clip at target 6 s.
    if (every_clip) {
        const auto reply = upload(port, file, "nome=fala.mp3&cfg=%7B%22target_duration%22%3A6%7D");
        const Json six = Json::parse(reply.body);
        std::vector<std::pair<double, double>> all;
        for (const Json& c : six["clips"])
            all.emplace_back(c["start"].get<double>(), c["duration"].get<double>());
        const auto start = Clock::now();
        const auto exported =
            client.post("/api/exportar", util::json_text({{"token", six["token"]},
                                                          {"pasta", (dir / "all").string()},
                                                          {"config", {{"fade", 20}}}}));
        const double ours = seconds_since(start);
        if (Json::parse(exported.body).value("total", 0u) != all.size()) {
            std::fprintf(stderr, "export failed: %s\n", exported.body.substr(0, 300).c_str());
            return 1;
        }
        const double bare = bare_encodes(file, all, dir.path());
        std::printf("export of all %zu clips as MP3 / bare ffmpeg encodes: %.3f (%.1f / %.1f s)\n",
                    all.size(), ours / bare, ours, bare);
    }
    return 0;
}
