// The split at pauses on an hour of speech, against the bare ffmpeg silencedetect run that it
// is built on, timed in the same process with their repetitions interleaved. What the program
// adds on top of ffmpeg is the duration probe, reading the report and assembling the clips;
// the ratio of the medians says how much that costs. Also reports the process's peak memory,
// which must stay far below the decoded audio (the file is never decoded into the program).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/assembly.h"
#include "audio/speech.h"
#include "audio/tools.h"
#include "util/launcher.h"

namespace {

namespace a = marloft::audio;

const std::filesystem::path kFile = std::filesystem::path(MARLOFT_BENCH_DATA) / "speech_60min.mp3";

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

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

bool have_input(benchmark::State& state) {
    if (std::filesystem::exists(kFile)) return true;
    state.SkipWithError(("missing " + kFile.string() + ": run bench/make_data.sh").c_str());
    return false;
}

// ffmpeg alone, as one would type it with its report thrown away.
void BM_bare_silencedetect(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string ffmpeg = a::_configurar_ffmpeg();
    for (auto _ : state) {
        marloft::util::ChildProcess child;
        child.argv = bare_command(ffmpeg);
        if (marloft::util::run(child) != 0) state.SkipWithError("ffmpeg failed");
    }
}

// The route's default settings: pause 0.5 s, -35 dB, clips of 4 to 600 s aiming at 60 s.
void BM_dividir_por_silencio(benchmark::State& state) {
    if (!have_input(state)) return;
    std::size_t clips = 0;
    for (auto _ : state) {
        const auto result =
            a::dividir_por_silencio(kFile, 0.5, 4.0, 600.0, false, std::nullopt, 60.0);
        clips = result.size();
        benchmark::DoNotOptimize(result.data());
    }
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

BENCHMARK(BM_bare_silencedetect)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_dividir_por_silencio)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_parse_and_assemble)->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps the median real time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleave the repetitions so that a change in the machine's load hits both sides alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto bare = reporter.medians.find("BM_bare_silencedetect");
    const auto ours = reporter.medians.find("BM_dividir_por_silencio");
    if (bare != reporter.medians.end() && ours != reporter.medians.end() && bare->second > 0) {
        std::printf("\ndividir_por_silencio / bare ffmpeg silencedetect (medians): %.3f\n",
                    ours->second / bare->second);
    }
    return 0;
}
