// A job: one piece of long work (processing a file, an export, subtitles) that a client may
// watch and cancel. It holds a stage, the share of the work done and a cancel flag; the work
// itself looks at the flag between steps, and the launcher (launcher.h) ends a child process
// whose job is cancelled. The job a thread works for is set for its duration with JobScope, so
// that code deep in the engine finds it without every call carrying it.
// Thread rule: any thread may read a job or cancel it; the work that owns it sets its stage and
// share (several of its own threads may do so at once).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace marloft::util {

// Thrown by work that stopped because its job was cancelled. The message is the user's.
class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("Operação cancelada.") {}
};

class Job {
  public:
    struct Snapshot {
        std::string stage;
        double done = 0;  // 0 to 1, over the whole job
        bool cancelled = false;
        bool finished = false;
        double elapsed_seconds = 0;
        // The time still to go, once the share done is large enough to estimate it from.
        std::optional<double> seconds_left;
    };

    Job();

    // Asks the work to stop. Idempotent; any thread.
    void cancel();
    // True once cancel() was called, or once the client that asked for the work went away (the
    // check installed by watch_client()).
    bool cancelled() const;
    // Throws Cancelled when cancelled().
    void throw_if_cancelled() const;

    // `gone` answers whether the client that asked for the work has gone away. It is called
    // from the work's threads, at most once per kClientCheckEvery, until finish().
    void watch_client(std::function<bool()> gone);

    // Starts a stage that covers the shares from `from` to `to` of the whole job.
    void begin_stage(std::string stage, double from, double to);
    // The share of the current stage done, 0 to 1; values never make the whole go back.
    void set_stage_done(double share);

    // The work ended (whatever its outcome): the share becomes 1 unless it was cancelled, and
    // the client check is dropped.
    void finish();

    Snapshot snapshot() const;

  private:
    static constexpr std::chrono::milliseconds kClientCheckEvery{100};

    mutable std::mutex mutex_;  // guards the members below up to started_
    std::string stage_;
    double stage_from_ = 0, stage_to_ = 0;
    double done_ = 0;
    bool finished_ = false;
    std::function<bool()> client_gone_;
    mutable std::chrono::steady_clock::time_point last_client_check_{};
    const std::chrono::steady_clock::time_point started_;

    mutable std::atomic<bool> cancelled_{false};
};

// The job of the calling thread for the life of the scope (none when given null); the previous
// one comes back at its end.
class JobScope {
  public:
    explicit JobScope(Job* job);
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

  private:
    Job* previous_;
};

// The calling thread's job, or null when it works for none.
Job* current_job();

// Throws Cancelled when the calling thread's job is cancelled.
void throw_if_cancelled();

}  // namespace marloft::util
