// New files on a POSIX system. See new_file.h.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "util/new_file.h"

namespace marloft::util {

std::FILE* create_new_file(const std::filesystem::path& path) {
    // "x": O_EXCL; "e": close-on-exec.
    return std::fopen(path.c_str(), "wbxe");
}

void hold_file(std::FILE* file) noexcept {
    if (file) ::flock(::fileno(file), LOCK_SH | LOCK_NB);
}

bool file_is_held(const std::filesystem::path& path) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace marloft::util
