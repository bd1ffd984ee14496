// The decode in two parts against the whole decode, each into memory files and through pipes,
// measured in one run on the same file: wall time of each (the ratio parts/whole should be near
// 0.5 on an idle machine with two cores), peak memory of each against the PCM's size, and a
// check that all give the same samples.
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

// One sample of every 4 KiB, summed: a first read of every page of the audio. The decodes
// into memory files hand over a view whose pages may still cost a first read, which the
// buffer filled through a pipe has already paid: the decode is timed up to this read, so that
// both are timed to audio ready to be read.
std::int64_t read_every_page(std::span<const std::int16_t> samples) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2048) sum += samples[i];
    return sum;
}

// The child: one decode, then "seconds pcm_bytes max_rss_kib hash joined" on stdout. `how` is
// "whole" or "parts"; `way` is "files" (memory files, where the system has them) or "pipes".
int decode_child(const std::string& how, const std::string& way, const std::string& file,
                 double duration) {
    a::set_memory_files_enabled(way == "files");
    const auto t0 = Clock::now();
    a::PartsReport report;
    const a::DecodedAudio audio =
        how == "parts" ? a::decode_audio_in_parts(kFfmpeg, file, duration, {}, &report)
                       : a::decode_audio(kFfmpeg, file);
    // Kept, so that the read is not left out.
    [[maybe_unused]] volatile std::int64_t read = read_every_page(audio.samples());
    const double elapsed = seconds_since(t0);
    const std::uint64_t hash = hash_of(audio.samples());
    // After the hash has read every sample, so that every page of a view counts as resident.
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    if (how == "parts" && !report.joined)
        std::fprintf(stderr, "decoded whole: %s\n", report.whole_because.c_str());
    std::printf("%.6f %zu %ld %llu %d\n", elapsed, audio.samples().size() * sizeof(std::int16_t),
                self.ru_maxrss /* KiB on Linux */, static_cast<unsigned long long>(hash),
                report.joined ? 1 : 0);
    return 0;
}

struct ChildDecode {
    double seconds = 0;
    double pcm_bytes = 0;
    double max_rss_bytes = 0;
    unsigned long long hash = 0;
    bool joined = false;
};

ChildDecode decode_in_child(const std::string& self, const std::string& how, const std::string& way,
                            const std::string& file, double duration) {
    const auto r =
        u::run_captured({self, "--decode-child", how, way, file, std::to_string(duration)});
    if (r.exit_code != 0) {
        std::cerr << how << " decode (" << way << ") failed:\n" << r.err;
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
    if (argc == 6 && std::string(argv[1]) == "--decode-child")
        return decode_child(argv[2], argv[3], argv[4], std::stod(argv[5]));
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

    // The four decodes: whole and in parts, into memory files and through pipes.
    struct Kind {
        const char* how;
        const char* way;
        std::vector<double> seconds, rss;
    };
    Kind kinds[] = {{"whole", "files", {}, {}},
                    {"parts", "files", {}, {}},
                    {"whole", "pipes", {}, {}},
                    {"parts", "pipes", {}, {}}};
    constexpr int kKinds = 4;
    // One unmeasured decode reads the file into the page cache. Then rounds of all four, the
    // one that goes first turning, so that all see the same machine load.
    const ChildDecode first = decode_in_child(self, "whole", "pipes", file, duration);
    std::vector<double> parts_ratio, pipes_parts_ratio, files_whole_ratio, files_parts_ratio,
        bare_ratio;
    bool same = true, always_joined = true;
    for (int i = 0; i < rounds; ++i) {
        ChildDecode got[kKinds];
        for (int j = 0; j < kKinds; ++j) {
            const int k = (i + j) % kKinds;
            got[k] = decode_in_child(self, kinds[k].how, kinds[k].way, file, duration);
            same = same && got[k].hash == first.hash && got[k].pcm_bytes == first.pcm_bytes;
            if (std::string(kinds[k].how) == "parts")
                always_joined = always_joined && got[k].joined;
            kinds[k].seconds.push_back(got[k].seconds);
            kinds[k].rss.push_back(got[k].max_rss_bytes / got[k].pcm_bytes);
        }
        parts_ratio.push_back(got[1].seconds / got[0].seconds);
        pipes_parts_ratio.push_back(got[3].seconds / got[2].seconds);
        files_whole_ratio.push_back(got[0].seconds / got[2].seconds);
        files_parts_ratio.push_back(got[1].seconds / got[3].seconds);
        const double bw = bare_whole(file), bh = bare_halves(file, duration);
        bare_ratio.push_back(bh / bw);
        std::printf(
            "  round %d: memory files: whole %.3f s, parts %.3f s; pipes: whole %.3f s, parts "
            "%.3f s; bare ffmpeg whole %.3f s, halves at once %.3f s\n",
            i + 1, got[0].seconds, got[1].seconds, got[2].seconds, got[3].seconds, bw, bh);
    }
    std::printf("identical samples in every decode: %s; parts joined in every round: %s\n",
                same ? "yes" : "NO", always_joined ? "yes" : "no");
    for (const Kind& k : kinds)
        std::printf("decode wall (median), %s through %s: %.3f s; peak RSS / PCM %.3f\n", k.how,
                    std::string(k.way) == "files" ? "memory files" : "pipes", median(k.seconds),
                    median(k.rss));
    std::printf(
        "wall_ratio, parts / whole (medians of the rounds' ratios): memory files %.3f, pipes "
        "%.3f\n",
        median(parts_ratio), median(pipes_parts_ratio));
    std::printf("memory files / pipes: whole %.3f, parts %.3f\n", median(files_whole_ratio),
                median(files_parts_ratio));
    std::printf(
        "reference, bare ffmpeg: two halves at once against the whole, median ratio %.3f (what "
        "two cores here allow before any of our work)\n",
        median(bare_ratio));
    std::printf("PCM: %.1f MiB\n", first.pcm_bytes / 1048576.0);
    return same ? 0 : 1;
}
