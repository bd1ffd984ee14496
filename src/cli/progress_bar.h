// A progress bar for one file's job on stderr: its name, the stage, a bar, the percent done and
// the time left, drawn again every kRedrawEvery from a thread of its own while the job runs,
// then replaced by the file's last line. Without a terminal (or with --silencioso) it draws
// nothing. One object per file; made and finished on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "util/job.h"

namespace marloft::cli {

class ProgressBar {
  public:
    static constexpr std::chrono::milliseconds kRedrawEvery{150};

    // `label` names the file ("[2/3] entrevista.mp3"). Draws only when `enabled`.
    ProgressBar(std::string label, const util::Job& job, bool enabled);
    // Stops drawing; clears the bar's line when finish() was not called.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Stops drawing and leaves `last_line` in the bar's place (nothing when not enabled).
    void finish(const std::string& last_line);

  private:
    void draw();
    void stop();

    const std::string label_;
    const util::Job& job_;
    const bool enabled_;
    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The bar's line for a snapshot, `columns` wide at most: what the bar draws. Pure.
std::string progress_line(const std::string& label, const util::Job::Snapshot& snapshot,
                          int columns);

}  // namespace marloft::cli
