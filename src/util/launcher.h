// The one way this program starts a child process: an argument vector (never a shell), with
// stdout and stderr drained concurrently so that a chatty child cannot deadlock, and stdin
// optionally fed from a callback. On Windows every child is created with CREATE_NO_WINDOW
// added to the caller's flags. Any thread may call run(); callbacks run on the calling thread.
// run() starts, pumps and reaps a Process (process.h), the part that differs between systems.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marloft::util {

inline constexpr unsigned long CREATE_NO_WINDOW_FLAG = 0x08000000UL;

// The no-window policy: the caller's creation flags with CREATE_NO_WINDOW ORed in. Applied to
// every child on Windows; a plain function so that it can be checked on any system.
constexpr unsigned long no_window_flags(unsigned long caller_flags) {
    return caller_flags | CREATE_NO_WINDOW_FLAG;
}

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
};

struct CapturedRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Runs the child to its end and returns its exit status (128 + N when killed by signal N).
// Throws std::system_error when the program cannot be started. An exception thrown by a callback
// stops the child (it is killed and waited for) and is rethrown.
int run(const ChildProcess& child);

// Runs argv capturing stdout, and stderr unless `discard_stderr` is set.
CapturedRun run_captured(const std::vector<std::string>& argv, bool discard_stderr = false);

}  // namespace marloft::util
