// The one way this program starts a child process: an argument vector (never a shell), with
// stdout and stderr drained concurrently so that a chatty child cannot deadlock, and stdin
// optionally fed from a callback. On Windows every child is created with CREATE_NO_WINDOW
// added to the caller's flags. Any thread may call run(); callbacks run on the calling thread.
// run() starts, pumps and reaps a Process (process.h), the part that differs between systems.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marloft::util {

class MemoryFile;

inline constexpr unsigned long CREATE_NO_WINDOW_FLAG = 0x08000000UL;

// The no-window policy: the caller's creation flags with CREATE_NO_WINDOW ORed in. Applied to
// every child on Windows; a plain function so that it can be checked on any system.
constexpr unsigned long no_window_flags(unsigned long caller_flags) {
    return caller_flags | CREATE_NO_WINDOW_FLAG;
}

// ---- limits ----
// A child that moves no byte through any of its pipes for this long is taken as hung and is
// killed. ffmpeg on a file it cannot make sense of (or on a path that never delivers data, such
// as a named pipe) can wait forever, holding the request's thread and the page with it. Every
// real run streams PCM, reads its input or reports far more often: even the silence detector,
// quiet while speech goes on, crosses hours of audio within a few minutes.
inline constexpr std::chrono::milliseconds kDefaultStallLimit = std::chrono::minutes(10);

// The stall limit that run() applies; kDefaultStallLimit unless changed (tests shorten it).
std::chrono::milliseconds stall_limit();
void set_stall_limit(std::chrono::milliseconds limit);

// Thrown by run() after it killed a child that made no progress within the stall limit.
class ChildStalled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ChildProcess {
    // argv[0] is the program: a path, or a bare name looked up along PATH.
    std::vector<std::string> argv;
    // Windows process-creation flags from the caller; the policy adds CREATE_NO_WINDOW.
    unsigned long creation_flags = 0;
    // Receives stdout in chunks as they arrive; when empty, stdout goes to the null device.
    std::function<void(std::string_view)> on_stdout;
    // Receives stderr in chunks; when empty, stderr goes to the null device.
    std::function<void(std::string_view)> on_stderr;
    // Produces stdin: each call returns the next chunk, an empty view at the end. The view must
    // stay valid until the next call. When empty, stdin reads from the null device, so that a
    // child never competes with the program for a terminal.
    std::function<std::string_view()> stdin_source;
    // When set, stdout goes to this file from its current offset instead of a pipe, and
    // on_stdout is not used. Only where memory files exist (memory_file.h).
    const MemoryFile* stdout_file = nullptr;
    // When set, called on the launcher's thread between rounds of pumping, at least every
    // kTickEvery while the child runs: to follow output that no pipe shows (a file the child
    // writes). It returns true when the child made such progress, which counts against the
    // stall limit as a byte through a pipe does; what it throws stops the child, as a callback's
    // exception does.
    std::function<bool()> on_tick;
    // Every child is killed when the program ends, even by SIGKILL, so that no ffmpeg runs on
    // to leave its temp file behind. Set for what the program hands over to the desktop (the
    // opener of a folder, which may become the file manager itself) and must stay.
    bool outlives_program = false;
};

// How often on_tick is called at least.
inline constexpr std::chrono::milliseconds kTickEvery{10};

struct CapturedRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Runs the child to its end and returns its exit status (128 + N when killed by signal N).
// Throws std::system_error when the program cannot be started, and ChildStalled when no byte
// went through its pipes for stall_limit(). An exception thrown by a callback stops the child
// (it is killed and waited for) and is rethrown. When the calling thread works for a job
// (job.h) that is cancelled, the child is killed and waited for and util::Cancelled is thrown.
int run(const ChildProcess& child);

// Runs argv capturing stdout, and stderr unless `discard_stderr` is set.
CapturedRun run_captured(const std::vector<std::string>& argv, bool discard_stderr = false);

}  // namespace marloft::util
