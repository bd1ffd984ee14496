// The progress bar of a file's job. See progress_bar.h.
#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/terminal.h"
#include "util/utf8.h"

namespace marloft::cli {
namespace {

// What the user reads for each of the engine's stages.
std::string stage_text(const std::string& stage) {
    if (stage == "decoding") return "lendo o áudio";
    if (stage == "analysing") return "analisando";
    if (stage == "transcribing") return "transcrevendo";
    if (stage == "exporting") return "gravando";
    if (stage.empty()) return "começando";
    return stage;
}

// Rounding to whole seconds comes first, so a carry reaches the minutes: 59.6 becomes 60 and reads
// "1:00", and 3725 reads "1:02:05". A negative estimate reads "0:00".
std::string clock_text(double seconds) {
    const long long s = std::llround(std::max(0.0, seconds));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

}  // namespace

std::string progress_line(const std::string& label, const util::Job::Snapshot& snapshot,
                          int columns) {
    // Rounded down, so 100% appears only once `done` reaches 1: 0.999 still reads 99%.
    const int percent = static_cast<int>(std::floor(std::clamp(snapshot.done, 0.0, 1.0) * 100));
    std::string tail = " " + std::to_string(percent) + "%";
    if (snapshot.seconds_left) tail += " faltam " + clock_text(*snapshot.seconds_left);
    const std::string stage = "  " + stage_text(snapshot.stage) + " ";
    // The bar takes what the label, the stage and the figures leave, within 10 to 30 cells.
    const int fixed = static_cast<int>(util::code_point_count(label) +
                                       util::code_point_count(stage) + tail.size()) +
                      2;
    // `fixed` includes 2 for the brackets, and one column stays free at the right edge. With 60
    // columns, a 20-character label, "  transcrevendo " (16) and " 50%" (4), `fixed` is 42 and the
    // bar gets 17 cells, 8 of them filled at 0.5.
    const int width = std::clamp(columns - 1 - fixed, 10, 30);
    const int filled = static_cast<int>(std::floor(snapshot.done * width));
    std::string bar =
        "[" + std::string(static_cast<std::size_t>(std::clamp(filled, 0, width)), '#') +
        std::string(static_cast<std::size_t>(width - std::clamp(filled, 0, width)), '.') + "]";
    std::string line = label + stage + bar + tail;
    // A narrow terminal cuts the label's end rather than wrapping the line.
    const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 20));
    if (util::code_point_count(line) > room) line = util::first_code_points(line, room);
    return line;
}

ProgressBar::ProgressBar(std::string label, const util::Job& job, bool enabled)
    : label_(std::move(label)), job_(job), enabled_(enabled) {
    if (!enabled_) return;
    // The thread reads `job_` through a reference, so the job must outlive this object or at least
    // its finish().
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // Drawing happens without the mutex, so stop() can set the flag while a slow terminal
            // write is under way.
            lock.unlock();
            draw();
            lock.lock();
            // The predicate is tested before the first sleep, so a stop that arrived during
            // draw(), when nobody was waiting for the notification, still ends the loop at once.
            wake_.wait_for(lock, kRedrawEvery, [this] { return stopping_; });
        }
    });
}

ProgressBar::~ProgressBar() {
    // Not joinable means that the bar was never enabled or that finish() already joined the
    // thread; returning here keeps the last line on screen.
    if (!thread_.joinable()) return;
    stop();
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
}

void ProgressBar::finish(const std::string& last_line) {
    if (!enabled_) return;
    // The thread must be joined before the last line is printed, or a late draw() could write over
    // it.
    stop();
    std::fprintf(stderr, "\r\x1b[K%s\n", last_line.c_str());
    std::fflush(stderr);
}

void ProgressBar::stop() {
    {
        // Setting the flag under the mutex keeps it from slipping in between the drawing thread's
        // test and its sleep, which would delay the stop by up to kRedrawEvery.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProgressBar::draw() {
    const std::string line = progress_line(label_, job_.snapshot(), terminal_columns());
    // The escape comes after the text and erases only what a longer earlier line left behind, so
    // the line is not blanked between redraws.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
}

}  // namespace marloft::cli
