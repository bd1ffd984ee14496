// Flushing files to the disk on a POSIX system. See file_sync.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_sync.h"

namespace marloft::util {

std::error_code sync_file(const std::filesystem::path& path) noexcept {
    // O_NOFOLLOW: the temp file is ours; a link put in its place is not followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code result;
    if (::fsync(fd) != 0) result = {errno, std::generic_category()};
    if (::close(fd) != 0 && !result && errno != EINTR) result = {errno, std::generic_category()};
    return result;
}

void sync_folder(const std::filesystem::path& folder) noexcept {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace marloft::util
