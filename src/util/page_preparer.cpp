// Faulting memory in ahead of its writers. See page_preparer.h.
#include "util/page_preparer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "util/memory_pages.h"

namespace marloft::util {
namespace {

// Small enough that the helper stays just ahead of the writers and can be told to stop between
// two pieces; large enough that one madvise call covers many pages.
constexpr std::size_t kPreparePiece = 16 << 20;

}  // namespace

PagePreparer::PagePreparer(std::vector<std::span<char>> ranges) {
    for (const auto& range : ranges) advise_large_pages(range.data(), range.size());
    try {
        thread_ = std::thread([this, ranges = std::move(ranges)] {
            for (std::size_t at = 0; !stop_; at += kPreparePiece) {
                bool any_left = false;
                for (const auto& range : ranges) {
                    if (stop_) return;
                    if (at >= range.size()) continue;
                    any_left = true;
                    if (!prefault_for_writing(range.data() + at,
                                              std::min(kPreparePiece, range.size() - at)))
                        return;
                }
                if (!any_left) return;
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the writers fault the pages in themselves, as they always could.
    }
}

PagePreparer::~PagePreparer() {
    stop();
}

void PagePreparer::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace marloft::util
