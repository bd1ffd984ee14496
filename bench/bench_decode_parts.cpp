// The decode in two parts against the whole decode, measured in one run on the same file: wall
// time of each (the ratio parts/whole should be near 0.5 on an idle machine with two cores),
// peak memory of each against the PCM's size, and a check that both give the same samples.
// A reference in the same rounds tells what the machine itself allows: bare ffmpeg decoding the
// whole file to the null device, against two bare ffmpeg decoding its halves at once.
// Usage: bench_decode_parts [FILE [ROUNDS]]
//   (default speech_60min.mp3 in the bench data folder, 5 rounds)
// Each decode runs in a child process (this program with --decode-child), so that its peak
// resident size is that decode's alone; the child times the decode itself, without its own
// start or the hash of the samples that it prints for the check.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/tools.h"
#include "util/launcher.h"

namespace a = marloft::audio;
namespace u = marloft::util;
namespace fs = std::filesystem;

#include "bench_support.h"

namespace {

using namespace marloft::bench;

const std::string kFfmpeg = "ffmpeg";

// A 64-bit hash of the samples, eight bytes a step: the check that two decodes are the same.
std::uint64_t hash_of(std::span<const std::int16_t> samples) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    const std::size_t n = samples.size() * sizeof(std::int16_t);
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    for (; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
    return h;
}

// The child: one decode, then "seconds pcm_bytes max_rss_kib hash joined" on stdout.
int decode_child(const std::string& how, const std::string& file, double duration) {
    const auto t0 = Clock::now();
    a::PartsReport report;
    const a::DecodedAudio audio =
        how == "parts" ? a::decode_audio_in_parts(kFfmpeg, file, duration, {}, &report)
                       : a::decode_audio(kFfmpeg, file);
    const double elapsed = seconds_since(t0);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    if (how == "parts" && !report.joined)
        std::fprintf(stderr, "decoded whole: %s\n", report.whole_because.c_str());
    std::printf("%.6f %zu %ld %llu %d\n", elapsed, audio.samples().size() * sizeof(std::int16_t),
                self.ru_maxrss /* KiB on Linux */,
                static_cast<unsigned long long>(hash_of(audio.samples())), report.joined ? 1 : 0);
    return 0;
}

struct ChildDecode {
    double seconds = 0;
    double pcm_bytes = 0;
    double max_rss_bytes = 0;
    unsigned long long hash = 0;
    bool joined = false;
};

ChildDecode decode_in_child(const std::string& self, const std::string& how,
                            const std::string& file, double duration) {
    const auto r = u::run_captured({self, "--decode-child", how, file, std::to_string(duration)});
    if (r.exit_code != 0) {
        std::cerr << how << " decode failed:\n" << r.err;
        std::exit(1);
    }
    if (!r.err.empty()) std::cerr << r.err;
    ChildDecode d;
    double rss_kib = 0;
    int joined = 0;
    if (std::sscanf(r.out.c_str(), "%lf %lf %lf %llu %d", &d.seconds, &d.pcm_bytes, &rss_kib,
                    &d.hash, &joined) != 5) {
        std::cerr << "unexpected child output: " << r.out;
        std::exit(1);
    }
    d.max_rss_bytes = rss_kib * 1024.0;
    d.joined = joined != 0;
    return d;
}

// Bare ffmpeg decoding `file` (or the part that `range` names) to the null device.
void bare_decode(const std::string& file, const std::vector<std::string>& range) {
    std::vector<std::string> argv = {kFfmpeg, "-nostdin", "-v", "error"};
    if (!range.empty() && range[0] == "-ss") argv.insert(argv.end(), range.begin(), range.end());
    argv.insert(argv.end(), {"-i", file});
    if (!range.empty() && range[0] == "-t") argv.insert(argv.end(), range.begin(), range.end());
    argv.insert(argv.end(), {"-f", "s16le", "-"});
    // stdout and stderr go to the null device when no callback takes them (and this process
    // stays small: its children would report its peak resident size as theirs).
    u::ChildProcess child;
    child.argv = argv;
    if (u::run(child) != 0) {
        std::cerr << "bare ffmpeg failed\n";
        std::exit(1);
    }
}

double bare_whole(const std::string& file) {
    const auto t0 = Clock::now();
    bare_decode(file, {});
    return seconds_since(t0);
}

double bare_halves(const std::string& file, double duration) {
    const std::string half = std::to_string(duration / 2);
    const auto t0 = Clock::now();
    std::thread second([&] { bare_decode(file, {"-ss", half}); });
    bare_decode(file, {"-t", half});
    second.join();
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--decode-child")
        return decode_child(argv[2], argv[3], std::stod(argv[4]));
    const std::string file =
        argc > 1 ? argv[1] : std::string(MARLOFT_BENCH_DATA) + "/speech_60min.mp3";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!fs::exists(file)) {
        std::cerr << file << " is missing: run bench/make_data.sh first\n";
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const double duration = a::_duracao(file);
    std::cout << "file: " << file << " (" << duration << " s), rounds: " << rounds << "\n";

    // One unmeasured decode reads the file into the page cache. Then rounds of both, the one
    // that goes first alternating, so that both see the same machine load.
    const ChildDecode first = decode_in_child(self, "whole", file, duration);
    std::vector<double> whole, parts, ratio, whole_rss, parts_rss, bare_ratio;
    bool same = true, always_joined = true;
    for (int i = 0; i < rounds; ++i) {
        ChildDecode w, p;
        if (i % 2 == 0) {
            w = decode_in_child(self, "whole", file, duration);
            p = decode_in_child(self, "parts", file, duration);
        } else {
            p = decode_in_child(self, "parts", file, duration);
            w = decode_in_child(self, "whole", file, duration);
        }
        same = same && w.hash == first.hash && p.hash == first.hash &&
               w.pcm_bytes == first.pcm_bytes && p.pcm_bytes == first.pcm_bytes;
        always_joined = always_joined && p.joined;
        whole.push_back(w.seconds);
        parts.push_back(p.seconds);
        ratio.push_back(p.seconds / w.seconds);
        whole_rss.push_back(w.max_rss_bytes / w.pcm_bytes);
        parts_rss.push_back(p.max_rss_bytes / p.pcm_bytes);
        const double bw = bare_whole(file), bh = bare_halves(file, duration);
        bare_ratio.push_back(bh / bw);
        std::printf(
            "  round %d: whole %.3f s, parts %.3f s (%s), ratio %.3f; bare ffmpeg whole %.3f s, "
            "halves at once %.3f s, ratio %.3f\n",
            i + 1, w.seconds, p.seconds, p.joined ? "joined" : "decoded whole",
            p.seconds / w.seconds, bw, bh, bh / bw);
    }
    std::printf("identical samples in every round: %s; parts joined in every round: %s\n",
                same ? "yes" : "NO", always_joined ? "yes" : "no");
    std::printf(
        "decode wall (median): whole %.3f s, parts %.3f s, wall_ratio (median of the rounds' "
        "ratios) %.3f\n",
        median(whole), median(parts), median(ratio));
    std::printf(
        "reference, bare ffmpeg: two halves at once against the whole, median ratio %.3f (what "
        "two cores here allow before any of our work)\n",
        median(bare_ratio));
    std::printf(
        "peak RSS against the PCM (%.1f MiB), median: whole %.3f (%.1f MiB), parts %.3f "
        "(%.1f MiB)\n",
        first.pcm_bytes / 1048576.0, median(whole_rss),
        median(whole_rss) * first.pcm_bytes / 1048576.0, median(parts_rss),
        median(parts_rss) * first.pcm_bytes / 1048576.0);
    return same ? 0 : 1;
}
