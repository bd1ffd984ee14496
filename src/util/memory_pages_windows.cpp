// Memory pages on Windows: a plain allocation, faulted in by its writer. See memory_pages.h.
#include "util/memory_pages.h"

namespace marloft::util {

void advise_large_pages(void*, std::size_t) {}

bool prefault_for_writing(void*, std::size_t) {
    return false;
}

}  // namespace marloft::util
