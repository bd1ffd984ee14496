// The child-process launcher. See launcher.h; the system's part is in process.h.
#include "util/launcher.h"

#include <chrono>
#include <exception>

#include "util/process.h"

namespace marloft::util {
namespace {

// pump() waits for the child's pipes without a limit: nothing here needs to look up between
// two pieces of output.
constexpr std::chrono::milliseconds kPumpWaitForever{-1};

}  // namespace

int run(const ChildProcess& child) {
    Process process(child.argv, {child.on_stdout, child.on_stderr, child.stdin_source},
                    child.creation_flags);
    try {
        // Each round moves what is ready; a check that must end a child early (a cancelled
        // job, a child that stopped making progress) belongs in this loop.
        while (process.pump(kPumpWaitForever)) {
        }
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
    if (!discard_stderr)
        child.on_stderr = [&](std::string_view chunk) { result.err.append(chunk); };
    result.exit_code = run(child);
    return result;
}

}  // namespace marloft::util
