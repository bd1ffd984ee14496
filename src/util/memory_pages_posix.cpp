// Memory pages on Linux: madvise. See memory_pages.h.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "util/memory_pages.h"

// Linux 5.14 and later; older C libraries do not name it yet.
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

namespace marloft::util {
namespace {

// madvise works on whole pages: the range shrunk to the pages it covers entirely, by `align`.
bool inner_pages(void* data, std::size_t bytes, std::uintptr_t align, std::uintptr_t& first,
                 std::uintptr_t& last) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    first = (begin + align - 1) & ~(align - 1);
    last = (begin + bytes) & ~(align - 1);
    return last > first;
}

}  // namespace

void advise_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    std::uintptr_t first = 0, last = 0;
    if (inner_pages(data, bytes, kHuge, first, last))
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

bool prefault_for_writing([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t first = 0, last = 0;
    if (!inner_pages(data, bytes, page, first, last)) return true;
    // Unlike writing zeros, populating never touches the contents: a page the writer reached
    // first keeps what it wrote.
    return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    return false;
#endif
}

}  // namespace marloft::util
