// The child-process launcher. See launcher.h; the system's part is in process.h.
#include "util/launcher.h"

#include <chrono>
#include <exception>

#include "util/job.h"
#include "util/process.h"

namespace marloft::util {
namespace {

// pump() waits for the child's pipes without a limit when nothing needs to look up between two
// pieces of output; a child that works for a job looks at its cancel flag at least this often,
// so that Cancel ends a silent child (a decoder still reading its input) promptly.
constexpr std::chrono::milliseconds kPumpWaitForever{-1};
constexpr std::chrono::milliseconds kPumpWaitForJob{100};

}  // namespace

int run(const ChildProcess& child) {
    Process process(child.argv, {child.on_stdout, child.on_stderr, child.stdin_source},
                    child.creation_flags);
    const Job* job = current_job();
    try {
        // Each round moves what is ready; a check that must end a child early (a cancelled
        // job, a child that stopped making progress) belongs in this loop.
        while (process.pump(job ? kPumpWaitForJob : kPumpWaitForever)) {
            if (job) job->throw_if_cancelled();
        }
        if (job) job->throw_if_cancelled();
    } catch (...) {
        process.kill();
        process.wait();
        throw;
    }
    return process.wait();
}

CapturedRun run_captured(const std::vector<std::string>& argv, bool discard_stderr) {
    CapturedRun result;
    ChildProcess child;
    child.argv = argv;
    child.on_stdout = [&](std::string_view chunk) { result.out.append(chunk); };
    if (!discard_stderr) child.on_stderr = [&](std::string_view chunk) { result.err.append(chunk); };
    result.exit_code = run(child);
    return result;
}

}  // namespace marloft::util
