// One child process of the launcher (launcher.h), in three steps: start it from an argument
// vector with a pipe for each stream that has a callback, pump those pipes until the child has
// closed them all, then wait for its exit status. What differs between systems lives in one
// source file per system (process_posix.cpp, process_windows.cpp). A Process belongs to the
// thread that made it; the callbacks run on that thread, inside pump().
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marloft::util {

class MemoryFile;

// The child's three streams. A stream without a callback is connected to the null device, so
// that a child never competes with the program for a terminal.
struct ProcessStreams {
    // Receives stdout in chunks as they arrive.
    std::function<void(std::string_view)> on_stdout;
    // Receives stderr in chunks as they arrive.
    std::function<void(std::string_view)> on_stderr;
    // Produces stdin: each call returns the next chunk, an empty view at the end. The view must
    // stay valid until the next call.
    std::function<std::string_view()> stdin_source;
    // When set (and on_stdout is empty), stdout goes to this file from its current offset
    // instead of a pipe. Only where memory files exist (memory_file.h).
    const MemoryFile* stdout_file = nullptr;
};

class Process {
  public:
    // Starts argv[0] (a path, or a bare name looked up along PATH) with `streams`.
    // `creation_flags` are Windows process-creation flags; the no-window policy is added to them
    // there. The child ends with the program, however the program ends (Linux: a parent-death
    // signal; Windows: a job object that goes with the program), unless `outlives_program`.
    // Throws std::system_error when the program cannot be started.
    Process(const std::vector<std::string>& argv, ProcessStreams streams,
            unsigned long creation_flags = 0, bool outlives_program = false);
    // A child still running is killed and waited for.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Moves what is ready between the pipes and the callbacks, waiting at most `max_wait` for
    // something to be ready (a negative wait: until something is). Returns false once every
    // pipe is closed, true while there is more to pump. Throws what a callback throws, and
    // std::system_error when waiting fails; the child is left running for the caller to kill.
    bool pump(std::chrono::milliseconds max_wait);

    // Once every pipe is closed: waits at most `max_wait` for the child to end, and tells
    // whether it has (its exit status is then kept for wait()). A child writing into a file
    // keeps running after its pipes are gone.
    bool ended(std::chrono::milliseconds max_wait);

    // Ends the child at once. Its exit status is then still collected by wait().
    void kill();

    // Closes this side's pipes and waits for the child to end; returns its exit status
    // (POSIX: 128 + N when it was ended by signal N; Windows: all 32 bits of it, 1 when kill()
    // ended it). Called once.
    int wait();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marloft::util
