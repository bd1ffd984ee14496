// Decoded audio against bare ffmpeg, measured in one run on the same file:
//   1. decoding the whole file into memory vs `ffmpeg -i FILE -f s16le - > /dev/null`
//      (wall time; peak memory of the decoding process vs the size of its PCM);
//   2. the 40-bar envelopes of every one-minute clip, and the silences found in memory, as
//      fractions of the decode time;
//   3. exporting ten one-minute clips as MP3 vs bare ffmpeg encoding the same clips from WAV.
// Usage: bench_decoded_audio [FILE [ROUNDS [decode]]]
//   (default speech_60min.mp3 in the bench data folder, 3 rounds; "decode" stops after the first
//   part)
// The decode is measured in a child process (this program with --decode-child), so that its
// peak resident size is the decode's alone.
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "audio/clip_audio.h"
#include "audio/decoded_audio.h"
#include "audio/silence_scan.h"
#include "audio/tools.h"
#include "util/launcher.h"
#include "util/numbers.h"
#include "util/uuid.h"

namespace a = marloft::audio;
namespace u = marloft::util;
namespace fs = std::filesystem;

#include "bench_support.h"

namespace {

using namespace marloft::bench;

const std::string kFfmpeg = "ffmpeg";
constexpr int kEnvelopeBars = 40;
constexpr int kExportClips = 10;

double cpu_seconds(const rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// User + system time of the children reaped so far (their own reaped children included).
double children_cpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return cpu_seconds(ru);
}

void run_or_die(const std::vector<std::string>& argv) {
    u::ChildProcess child;
    child.argv = argv;
    std::string err;
    child.on_stderr = [&](std::string_view c) { err.append(c); };
    if (u::run(child) != 0) {
        std::cerr << "failed: " << argv[0] << "\n" << err;
        std::exit(1);
    }
}

// The child: decode, then report "seconds pcm_bytes max_rss_kib own_cpu_seconds" on stdout.
int decode_child(const std::string& file) {
    const auto t0 = Clock::now();
    const a::DecodedAudio audio = a::decode_audio(kFfmpeg, file);
    const double elapsed = seconds_since(t0);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%.6f %zu %ld %.6f\n", elapsed, audio.samples().size() * sizeof(std::int16_t),
                self.ru_maxrss /* KiB on Linux */, cpu_seconds(self));
    return 0;
}

struct Run {
    double seconds = 0;  // wall time as this process sees it, process start included
    double cpu = 0;      // user + system time of the process tree
};

struct ChildDecode : Run {
    double pcm_bytes = 0;
    double max_rss_bytes = 0;
    double own_cpu = 0;  // the decoding process alone, without its ffmpeg children
};

ChildDecode decode_in_child(const std::string& self, const std::string& file) {
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    const auto r = u::run_captured({self, "--decode-child", file});
    ChildDecode d;
    d.seconds = seconds_since(t0);
    d.cpu = children_cpu() - cpu0;
    if (r.exit_code != 0) {
        std::cerr << "decode child failed:\n" << r.err;
        std::exit(1);
    }
    double inner = 0, rss_kib = 0;
    if (std::sscanf(r.out.c_str(), "%lf %lf %lf %lf", &inner, &d.pcm_bytes, &rss_kib, &d.own_cpu) !=
        4) {
        std::cerr << "unexpected child output: " << r.out;
        std::exit(1);
    }
    d.max_rss_bytes = rss_kib * 1024.0;
    return d;
}

Run bare_ffmpeg_decode(const std::string& file) {
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    // stdout goes to the null device when no callback takes it.
    run_or_die({kFfmpeg, "-nostdin", "-v", "error", "-i", file, "-f", "s16le", "-"});
    return {seconds_since(t0), children_cpu() - cpu0};
}

// A reference for what holding the PCM costs on this machine, whatever fills it: fresh memory of
// the PCM's size, asked for in huge pages as the decoder does, each page touched once.
int touch_child(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 1;
    ::madvise(p, bytes, MADV_HUGEPAGE);
    auto* c = static_cast<volatile char*>(p);
    for (std::size_t i = 0; i < bytes; i += 4096) c[i] = 1;
    ::munmap(p, bytes);
    return 0;
}

Run touch_in_child(const std::string& self, double bytes) {
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    run_or_die({self, "--touch-child", std::to_string(static_cast<std::size_t>(bytes))});
    return {seconds_since(t0), children_cpu() - cpu0};
}

// The same PCM as the decoder asks for, read from a pipe through the launcher and thrown away:
// what streaming costs before any of it is kept in memory.
Run ffmpeg_into_pipe(const std::string& file) {
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    u::ChildProcess child;
    child.argv = {kFfmpeg, "-nostdin",  "-v", "error", "-i",    file,
                  "-c:a",  "pcm_s16le", "-f", "wav",   "pipe:1"};
    std::size_t bytes = 0;
    child.on_stdout = [&](std::string_view c) { bytes += c.size(); };
    if (u::run(child) != 0 || bytes == 0) {
        std::cerr << "ffmpeg into a pipe failed\n";
        std::exit(1);
    }
    return {seconds_since(t0), children_cpu() - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode-child") return decode_child(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--touch-child")
        return touch_child(static_cast<std::size_t>(std::stoull(argv[2])));
    const std::string file =
        argc > 1 ? argv[1] : std::string(MARLOFT_BENCH_DATA) + "/speech_60min.mp3";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!fs::exists(file)) {
        std::cerr << file << " is missing: run bench/make_data.sh first\n";
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::cout << "file: " << file << ", rounds: " << rounds << "\n";

    // 1. Decode. One unmeasured decode first reads the file into the page cache and tells the
    // PCM's size. Then rounds of: bare ffmpeg, the memory reference, ffmpeg into a pipe, ours;
    // interleaved so that all see the same machine load. The memory reference and our decode
    // both follow several seconds without large allocations, so both get memory that the system
    // has had time to take back (on a virtual machine that makes first touch far dearer).
    ChildDecode last = decode_in_child(self, file);
    std::vector<double> bare, ours, bare_cpu, ours_cpu, own_cpu, rss_ratio, piped, piped_cpu, touch,
        touch_cpu;
    for (int i = 0; i < rounds; ++i) {
        const Run b = bare_ffmpeg_decode(file);
        bare.push_back(b.seconds);
        bare_cpu.push_back(b.cpu);
        const Run t = touch_in_child(self, last.pcm_bytes);
        touch.push_back(t.seconds);
        touch_cpu.push_back(t.cpu);
        const Run p = ffmpeg_into_pipe(file);
        piped.push_back(p.seconds);
        piped_cpu.push_back(p.cpu);
        last = decode_in_child(self, file);
        ours.push_back(last.seconds);
        ours_cpu.push_back(last.cpu);
        own_cpu.push_back(last.own_cpu);
        rss_ratio.push_back(last.max_rss_bytes / last.pcm_bytes);
        std::printf(
            "  round %d: wall bare %.3f s, piped %.3f s, ours %.3f s, memory %.3f s; "
            "cpu bare %.3f s, piped %.3f s, ours %.3f s, memory %.3f s\n",
            i + 1, b.seconds, p.seconds, last.seconds, t.seconds, b.cpu, p.cpu, last.cpu, t.cpu);
    }
    const double bare_s = median(bare), ours_s = median(ours);
    std::printf("decode wall (median): bare ffmpeg %.3f s, decode_audio %.3f s, ratio %.3f\n",
                bare_s, ours_s, ours_s / bare_s);
    std::printf(
        "decode cpu (median): bare ffmpeg %.3f s, decode_audio %.3f s (its own process "
        "%.3f s, its ffmpeg children the rest), ratio %.3f\n",
        median(bare_cpu), median(ours_cpu), median(own_cpu), median(ours_cpu) / median(bare_cpu));
    std::printf(
        "reference, the same PCM read from a pipe and discarded: wall %.3f s (ratio %.3f), "
        "cpu %.3f s (ratio %.3f)\n",
        median(piped), median(piped) / bare_s, median(piped_cpu),
        median(piped_cpu) / median(bare_cpu));
    std::printf("reference, fresh memory of the PCM's size touched once: wall %.3f s, cpu %.3f s\n",
                median(touch), median(touch_cpu));
    std::printf(
        "decode memory: PCM %.1f MiB, peak RSS of the decoding process %.1f MiB, "
        "ratio %.3f\n",
        last.pcm_bytes / 1048576.0, last.max_rss_bytes / 1048576.0, median(rss_ratio));

    if (argc > 3 && std::string(argv[3]) == "decode") return 0;

    // 2. Envelopes of every one-minute clip, in this process.
    const a::DecodedAudio audio = a::decode_audio(kFfmpeg, file);
    const a::Millis minutes = audio.length_ms() / 60000;
    std::vector<double> env;
    double checksum = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        for (a::Millis m = 0; m < minutes; ++m) {
            const auto bars = a::waveform(audio, {m * 60.0, (m + 1) * 60.0, ""}, kEnvelopeBars);
            checksum += bars[static_cast<std::size_t>(m % kEnvelopeBars)];
        }
        env.push_back(seconds_since(t0));
    }
    std::printf(
        "envelopes: %lld clips x %d bars in %.4f s = %.4f of the decode time "
        "(checksum %.3f)\n",
        static_cast<long long>(minutes), kEnvelopeBars, median(env), median(env) / ours_s,
        checksum);

    // 2b. The silences of the whole audio found in memory, at the default settings, against
    // the decode time.
    std::vector<double> scan;
    std::size_t silences = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const auto rule = a::silence_rule(a::kDefaultSilenceThreshold, 0.5, audio.sample_rate());
        silences = a::scan_silences(audio, *rule).silences.size();
        scan.push_back(seconds_since(t0));
    }
    std::printf("silence scan: %zu silences in %.4f s = %.4f of the decode time\n", silences,
                median(scan), median(scan) / ours_s);

    // 3. Ten one-minute clips as MP3: exportar from memory vs bare ffmpeg from WAV files.
    const fs::path work = fs::temp_directory_path() / ("marloft_bench_" + u::uuid4_hex());
    fs::create_directories(work);
    a::set_converter_path(kFfmpeg);
    const int clips = static_cast<int>(std::min<a::Millis>(kExportClips, minutes));
    for (int c = 0; c < clips; ++c)
        a::write_wav(audio.slice(c * 60000LL, (c + 1) * 60000LL),
                     work / ("src_" + std::to_string(c) + ".wav"));
    std::vector<double> bare_enc, ours_enc;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        for (int c = 0; c < clips; ++c)
            run_or_die({kFfmpeg, "-nostdin", "-v", "error", "-y", "-i",
                        (work / ("src_" + std::to_string(c) + ".wav")).string(), "-b:a", "192k",
                        (work / ("bare_" + std::to_string(c) + ".mp3")).string()});
        bare_enc.push_back(seconds_since(t0));
        t0 = Clock::now();
        for (int c = 0; c < clips; ++c)
            a::exportar(audio, {c * 60.0, (c + 1) * 60.0, ""},
                        work / ("ours_" + std::to_string(c) + ".mp3"), "mp3", "192k", 20);
        ours_enc.push_back(seconds_since(t0));
    }
    std::printf(
        "export: %d one-minute clips as MP3 192k: bare ffmpeg %.3f s, exportar %.3f s, "
        "ratio %.3f\n",
        clips, median(bare_enc), median(ours_enc), median(ours_enc) / median(bare_enc));
    fs::remove_all(work);
    return 0;
}
