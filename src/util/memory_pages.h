// Getting fresh memory ready before it is written. A buffer of hundreds of megabytes costs a
// page fault for every 4 KiB page on first touch, and on a virtual machine those faults cost
// more than the copying that fills the buffer. Faulting the pages in ahead of the writer, on
// another core, takes that cost off the thread that fills it. What the system offers for this
// lives in one source file per system (memory_pages_posix.cpp); where it offers nothing, the
// calls do nothing and the pages are faulted in by the writer as before. Any thread.
#pragma once

#include <cstddef>

namespace marloft::util {

// Asks for large pages for the range where the system offers them on request. Best effort.
void advise_large_pages(void* data, std::size_t bytes);

// Makes the pages of the range present and writable without changing a byte of them, so that
// another thread may be writing into the same range at the same time. Returns false when the
// system cannot do this (nothing was done then).
bool prefault_for_writing(void* data, std::size_t bytes);

}  // namespace marloft::util
