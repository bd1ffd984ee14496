// Flushing files to the disk on Windows. See file_sync.h. Not built on Linux.
#include <windows.h>

#include "util/file_sync.h"

namespace marloft::util {

std::error_code sync_file(const std::filesystem::path& path) noexcept {
    // FlushFileBuffers needs a handle with write access. Shared for reading and writing: an
    // antivirus scanner may have the new file open already.
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {static_cast<int>(::GetLastError()), std::system_category()};
    std::error_code result;
    if (!::FlushFileBuffers(file))
        result = {static_cast<int>(::GetLastError()), std::system_category()};
    ::CloseHandle(file);
    return result;
}

void sync_folder(const std::filesystem::path&) noexcept {}

}  // namespace marloft::util
