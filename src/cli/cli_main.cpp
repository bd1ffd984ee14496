// marloft-cli: the engine from the command line, for batches with no one at a window. Usage in
// arguments.cpp's help_text(). Each input file is a job of its own (file_run.h), run one after
// another; a terminal shows a progress bar per file on stderr; --json prints a line per file on
// stdout. Ctrl+C cancels the running job (its ffmpeg children end, its temp files go) and stops
// the run; a second Ctrl+C ends the program at once.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "audio/clip_export.h"
#include "cli/arguments.h"
#include "cli/file_run.h"
#include "cli/progress_bar.h"
#include "cli/terminal.h"
#include "config/config.h"
#include "util/app_paths.h"
#include "util/json_text.h"
#include "util/private_temp.h"
#include "util/utf8_path.h"

namespace {

using namespace marloft;
namespace fs = std::filesystem;

std::mutex job_mutex;  // guards running_job, which the interrupt's thread reads
util::Job* running_job = nullptr;
std::atomic<int> interrupts{0};

void interrupted() {
    if (interrupts.fetch_add(1) > 0) {
        // The second time the user means it: the children end with the program, and the temp
        // files they leave are cleared by the next export into their folder. std::_Exit, not
        // quick_exit: MinGW's C runtime (msvcrt) has no quick_exit, and nothing is registered
        // with at_quick_exit anyway.
        std::fputs("\nmarloft-cli: interrompido.\n", stderr);
        std::_Exit(cli::kExitInterrupted);
    }
    std::lock_guard lock(job_mutex);
    if (running_job) running_job->cancel();
}

// The job that an interrupt cancels while the scope lasts.
class RunningJob {
  public:
    explicit RunningJob(util::Job& job) {
        std::lock_guard lock(job_mutex);
        running_job = &job;
        // A Ctrl+C that came before the job was published still stops it.
        if (interrupts.load() > 0) job.cancel();
    }
    ~RunningJob() {
        std::lock_guard lock(job_mutex);
        running_job = nullptr;
    }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;
};

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The line a file ends with, on the terminal and (without --json) on stdout.
std::string summary(const cli::Run& run, const cli::FileOutcome& o) {
    const std::string name = util::path_utf8(o.input.filename());
    if (o.cancelled) return name + ": interrompido";
    if (!o.ok) return name + ": falhou";
    if (run.command == cli::Command::subtitles)
        return name + ": " + plural(o.clips.size(), "legenda", "legendas") + " em " +
               util::path_utf8(o.written.front());
    return name + ": " + plural(o.clips.size(), "trecho", "trechos") + ", " +
           plural(o.written.size(), "arquivo gravado", "arquivos gravados") + " em " +
           util::path_utf8(o.folder);
}

int run_all(const cli::Run& run) {
    // One input writes into the folder itself; several, each into a subfolder named after it
    // (legendar: all into the folder, a subtitle file named after each).
    std::vector<std::string> stems;
    for (const auto& input : run.inputs)
        stems.push_back(cli::safe_name(util::path_utf8(input.stem())));
    stems = cli::distinct_names(stems);

    const bool bars = !run.quiet && cli::stderr_is_terminal();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < run.inputs.size(); ++i) {
        if (interrupts.load() > 0) break;
        const fs::path& input = run.inputs[i];
        util::Job job;
        const std::string label = run.inputs.size() > 1
                                      ? "[" + std::to_string(i + 1) + "/" +
                                            std::to_string(run.inputs.size()) + "] " +
                                            util::path_utf8(input.filename())
                                      : util::path_utf8(input.filename());
        cli::ProgressBar bar(label, job, bars);
        cli::FileOutcome outcome;
        const RunningJob cancellable(job);
        if (run.command == cli::Command::subtitles) {
            outcome = cli::subtitles_one(run, input, stems[i], run.folder, job);
        } else {
            const fs::path folder =
                run.inputs.size() > 1 ? run.folder / util::utf8_path(stems[i]) : run.folder;
            outcome = cli::cut_one(run, input, folder, job);
        }
        bar.finish(summary(run, outcome));
        if (!outcome.ok) {
            ++failed;
            if (!outcome.cancelled)
                std::fprintf(stderr, "marloft-cli: %s: %s\n", util::path_utf8(input).c_str(),
                             outcome.error.c_str());
        } else if (outcome.warning) {
            std::fprintf(stderr, "marloft-cli: %s: %s\n", util::path_utf8(input).c_str(),
                         outcome.warning->c_str());
        }
        if (run.json_lines)
            std::printf("%s\n", util::json_text(cli::outcome_json(outcome)).c_str());
        else if (!run.quiet && !bars)
            // On a terminal the bar's last line says it already.
            std::printf("%s\n", summary(run, outcome).c_str());
        std::fflush(stdout);
    }
    if (interrupts.load() > 0) {
        std::fputs("marloft-cli: interrompido; ficaram só os arquivos gravados inteiros.\n",
                   stderr);
        return cli::kExitInterrupted;
    }
    return failed > 0 ? cli::kExitSomeFailed : cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = cli::setup_terminal(argc, argv);
    // Same start-up as the other programs: the default ffmpeg beside the executable.
    util::prepare_process(argc, argv);
    cli::on_interrupt(interrupted);
    cli::Run run;
    try {
        run = cli::read_arguments(args);
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "marloft-cli: %s\nUse marloft-cli --help para ver as opções.\n",
                     e.what());
        return cli::kExitUsage;
    }
    if (run.command == cli::Command::help) {
        std::fputs(cli::help_text(), stdout);
        return cli::kExitDone;
    }
    if (run.command == cli::Command::version) {
        std::printf("marloft-cli %s\n", std::string(config::APP_VERSION).c_str());
        return cli::kExitDone;
    }
    int code = cli::kExitDone;
    try {
        code = run_all(run);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "marloft-cli: %s\n", e.what());
        code = cli::kExitSomeFailed;
    }
    util::remove_private_temp_dir();
    return code;
}
