// How much memory this machine has. What differs between systems lives in one source file per
// system (system_memory_posix.cpp, system_memory_windows.cpp). Any thread.
#pragma once

#include <cstdint>

namespace marloft::util {

// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t physical_memory_bytes();

}  // namespace marloft::util
