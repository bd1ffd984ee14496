// The split at pauses on an hour of speech, against the bare ffmpeg silencedetect run that it
// is built on. The two are timed in pairs, one right after the other (which one goes first
// alternates), and the ratio is the median of the pairs' ratios, so that the load of a shared
// machine, which drifts over minutes, hits both sides of each pair alike. What the program
// adds on top of ffmpeg is the duration probe (ffprobe), reading the report and assembling the
// clips. Also reports the process's peak memory, which must stay far below the decoded audio
// (the file is never decoded into the program), and the program's own share alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/assembly.h"
#include "audio/speech.h"
#include "audio/tools.h"
#include "util/launcher.h"

namespace {

namespace a = marloft::audio;

const std::filesystem::path kFile = std::filesystem::path(MARLOFT_BENCH_DATA) / "speech_60min.mp3";
constexpr int kPairs = 7;

std::vector<std::string> bare_command(const std::string& ffmpeg) {
    return {ffmpeg,
            "-hide_banner",
            "-nostats",
            "-i",
            kFile.string(),
            "-af",
            "silencedetect=noise=-35dB:d=0.5",
            "-f",
            "null",
            "-"};
}

// CPU time (user + system) of the child processes waited for so far, in ms. On a loaded machine
// it moves far less than wall time.
double children_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

bool have_input(benchmark::State& state) {
    if (std::filesystem::exists(kFile)) return true;
    state.SkipWithError(("missing " + kFile.string() + ": run bench/make_data.sh").c_str());
    return false;
}

struct Cost {
    double wall_ms, child_cpu_ms;
};

template <typename Work>
Cost measure(Work&& work) {
    const double cpu = children_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), children_cpu_ms() - cpu};
}

// One iteration = one pair. The route's default settings: pause 0.5 s, -35 dB, clips of 4 to
// 600 s aiming at 60 s.
void BM_split_vs_bare_ffmpeg(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string ffmpeg = a::_configurar_ffmpeg();
    std::vector<double> wall_ratio, cpu_ratio, bare_wall, ours_wall, bare_cpu, ours_cpu;
    std::size_t clips = 0;
    bool failed = false;
    int pair = 0;
    for (auto _ : state) {
        const auto bare = [&] {
            marloft::util::ChildProcess child;
            child.argv = bare_command(ffmpeg);
            if (marloft::util::run(child) != 0) failed = true;
        };
        const auto ours = [&] {
            const auto result =
                a::dividir_por_silencio(kFile, 0.5, 4.0, 600.0, false, std::nullopt, 60.0);
            clips = result.size();
            benchmark::DoNotOptimize(result.data());
        };
        Cost b{}, o{};
        if (pair++ % 2 == 0) {
            b = measure(bare);
            o = measure(ours);
        } else {
            o = measure(ours);
            b = measure(bare);
        }
        wall_ratio.push_back(o.wall_ms / b.wall_ms);
        cpu_ratio.push_back(o.child_cpu_ms / b.child_cpu_ms);
        bare_wall.push_back(b.wall_ms);
        ours_wall.push_back(o.wall_ms);
        bare_cpu.push_back(b.child_cpu_ms);
        ours_cpu.push_back(o.child_cpu_ms);
    }
    if (failed) state.SkipWithError("ffmpeg failed");
    state.counters["bare_wall_ms"] = median(bare_wall);
    state.counters["split_wall_ms"] = median(ours_wall);
    state.counters["wall_ratio"] = median(wall_ratio);
    state.counters["bare_cpu_ms"] = median(bare_cpu);
    state.counters["split_cpu_ms"] = median(ours_cpu);
    state.counters["cpu_ratio"] = median(cpu_ratio);
    state.counters["clips"] = static_cast<double>(clips);
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

// Reading the report and assembling the clips, without any child process: the program's own
// share of the work, on the diagnostic text of one real run.
void BM_parse_and_assemble(benchmark::State& state) {
    if (!have_input(state)) return;
    marloft::util::ChildProcess child;
    child.argv = bare_command(a::_configurar_ffmpeg());
    std::string diagnostic;
    child.on_stderr = [&](std::string_view chunk) { diagnostic.append(chunk); };
    marloft::util::run(child);
    const double duration = a::_duracao(kFile);
    std::size_t blocks = 0;
    for (auto _ : state) {
        const auto speech = a::speech_blocks(a::parse_silencedetect(diagnostic), duration);
        const auto clips = a::_montar_clips(speech, 4.0, 600.0, false, 60.0);
        blocks = speech.size();
        benchmark::DoNotOptimize(clips.data());
    }
    state.counters["speech_blocks"] = static_cast<double>(blocks);
    state.counters["report_KB"] = static_cast<double>(diagnostic.size()) / 1024.0;
}

BENCHMARK(BM_split_vs_bare_ffmpeg)
    ->Iterations(kPairs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_parse_and_assemble)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
