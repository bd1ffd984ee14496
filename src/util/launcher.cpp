// The child-process launcher. See launcher.h; the system's part is in process.h.
#include "util/launcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

#include "util/job.h"
#include "util/process.h"

namespace marloft::util {
namespace {

std::atomic<std::chrono::milliseconds::rep> stall_limit_ms{kDefaultStallLimit.count()};

// Notes when the child last moved a byte through any pipe. Only the launcher's thread uses it.
class ProgressWatch {
  public:
    explicit ProgressWatch(std::chrono::milliseconds limit) : limit_(limit) {}
    void progressed() { last_ = std::chrono::steady_clock::now(); }
    // How long pump() may wait before the stall check must look again.
    std::chrono::milliseconds time_left() const {
        const auto left = limit_ - (std::chrono::steady_clock::now() - last_);
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    bool stalled() const { return std::chrono::steady_clock::now() - last_ >= limit_; }

  private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A child that works for a job looks at its cancel flag at least this often, so that Cancel
// ends a silent child (a decoder still reading its input) promptly.
constexpr std::chrono::milliseconds kPumpWaitForJob{100};

}  // namespace

std::chrono::milliseconds stall_limit() {
    return std::chrono::milliseconds(stall_limit_ms.load());
}

void set_stall_limit(std::chrono::milliseconds limit) {
    stall_limit_ms.store(limit.count());
}

int run(const ChildProcess& child) {
    ProgressWatch watch(stall_limit());
    // Every byte in either direction counts as progress: the callbacks are wrapped to say so.
    ProcessStreams streams;
    if (child.on_stdout)
        streams.on_stdout = [&](std::string_view chunk) {
            watch.progressed();
            child.on_stdout(chunk);
        };
    if (child.on_stderr)
        streams.on_stderr = [&](std::string_view chunk) {
            watch.progressed();
            child.on_stderr(chunk);
        };
    if (child.stdin_source)
        streams.stdin_source = [&] {
            watch.progressed();  // asked for more: the last chunk went through whole
            return child.stdin_source();
        };
    streams.stdout_file = child.stdout_file;
    Process process(child.argv, std::move(streams), child.creation_flags, child.outlives_program);
    const Job* job = current_job();
    const auto max_wait = [&] {
        auto wait = watch.time_left();
        if (job) wait = std::min(wait, kPumpWaitForJob);
        if (child.on_tick) wait = std::min(wait, kTickEvery);
        return wait;
    };
    try {
        // Each round moves what is ready; a check that must end a child early (a cancelled
        // job, a child that stopped making progress) belongs in this loop.
        const auto check = [&] {
            if (job) job->throw_if_cancelled();
            if (child.on_tick && child.on_tick()) watch.progressed();
            if (watch.stalled())
                throw ChildStalled("no progress from " + child.argv.front() + " within the limit");
        };
        while (process.pump(max_wait())) check();
        // Every pipe is closed. A child whose output goes into a file may run on (or have had
        // no pipe at all): the same checks until it ends, as long as a tick can see its
        // progress. Without one nothing could tell a working child from a hung one (a file
        // manager that a desktop opener started stays for as long as its window), so it is
        // waited for as before.
        if (child.on_tick) {
            while (!process.ended(max_wait())) check();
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
    if (!discard_stderr)
        child.on_stderr = [&](std::string_view chunk) { result.err.append(chunk); };
    result.exit_code = run(child);
    return result;
}

}  // namespace marloft::util
