// A helper thread that faults fresh memory in ahead of the threads that fill it (see
// memory_pages.h for why). It works through one or more ranges a piece at a time, taking a piece
// of each range in turn, so that every writer going front to back through its own range finds
// its pages ready. Made, stopped and destroyed by one thread; the writers never talk to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <thread>
#include <vector>

namespace marloft::util {

class PagePreparer {
  public:
    // Advises large pages for each range and starts faulting them in. Where no thread can be
    // started, nothing is prepared and the writers fault the pages in themselves.
    explicit PagePreparer(std::vector<std::span<char>> ranges);
    // Stops and waits for the helper.
    ~PagePreparer();
    PagePreparer(const PagePreparer&) = delete;
    PagePreparer& operator=(const PagePreparer&) = delete;

    // Stops the helper between two pieces and waits for it: after this the ranges may be moved
    // or freed. Idempotent.
    void stop();

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace marloft::util
