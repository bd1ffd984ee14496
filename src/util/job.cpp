// Jobs. See job.h.
#include "util/job.h"

#include <algorithm>

namespace marloft::util {
namespace {

// Each thread has its own slot, so a thread started by the work begins with null and needs its own
// JobScope to find the job.
thread_local Job* tls_job = nullptr;

// The estimate of the time left waits for this share of the work and this much time: before,
// it would swing with every start-up cost.
constexpr double kEstimateFromShare = 0.03;
constexpr double kEstimateFromSeconds = 0.5;

}  // namespace

Job::Job() : started_(std::chrono::steady_clock::now()) {}

void Job::cancel() {
    cancelled_.store(true);
}

bool Job::cancelled() const {
    if (cancelled_.load()) return true;
    std::function<bool()> gone;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!client_gone_ || now - last_client_check_ < kClientCheckEvery) return false;
        // Stamped before the check is called, so other threads that arrive within the interval
        // skip it and return false.
        last_client_check_ = now;
        // Copied so that the call happens with the mutex released: a slow check holds up nobody,
        // and finish() may clear the member meanwhile.
        gone = client_gone_;
    }
    if (gone()) cancelled_.store(true);
    return cancelled_.load();
}

void Job::throw_if_cancelled() const {
    if (cancelled()) throw Cancelled();
}

void Job::watch_client(std::function<bool()> gone) {
    std::lock_guard lock(mutex_);
    client_gone_ = std::move(gone);
}

void Job::begin_stage(std::string stage, double from, double to) {
    std::lock_guard lock(mutex_);
    stage_ = std::move(stage);
    // The share done is the floor: with done_ at 0.5, a stage from 0.2 to 0.4 shrinks to 0.5 to
    // 0.5.
    stage_from_ = std::max(from, done_);
    stage_to_ = std::max(to, stage_from_);
    done_ = stage_from_;
}

void Job::set_stage_done(double share) {
    const double clamped = std::clamp(share, 0.0, 1.0);
    std::lock_guard lock(mutex_);
    // Half of a stage from 0.2 to 0.6 gives 0.4; a lower share reported late by another thread
    // changes nothing.
    done_ = std::max(done_, stage_from_ + (stage_to_ - stage_from_) * clamped);
}

void Job::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    client_gone_ = nullptr;
    if (!cancelled_.load()) done_ = 1.0;
}

Job::Snapshot Job::snapshot() const {
    Snapshot s;
    std::lock_guard lock(mutex_);
    s.stage = stage_;
    s.done = done_;
    s.cancelled = cancelled_.load();
    s.finished = finished_;
    s.elapsed_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // 10 seconds spent at a share of 0.25 leave 10 * 0.75 / 0.25 = 30. Below either threshold the
    // value stays empty, which also rules out dividing by zero.
    if (finished_)
        s.seconds_left = 0.0;
    else if (s.done >= kEstimateFromShare && s.elapsed_seconds >= kEstimateFromSeconds)
        s.seconds_left = s.elapsed_seconds * (1.0 - s.done) / s.done;
    return s;
}

JobScope::JobScope(Job* job) : previous_(tls_job) {
    tls_job = job;
}

JobScope::~JobScope() {
    tls_job = previous_;
}

Job* current_job() {
    return tls_job;
}

void throw_if_cancelled() {
    if (const Job* job = current_job()) job->throw_if_cancelled();
}

}  // namespace marloft::util
