// Physical memory on Windows. See system_memory.h.
#include <windows.h>

#include "util/system_memory.h"

namespace marloft::util {

std::uint64_t physical_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

}  // namespace marloft::util
