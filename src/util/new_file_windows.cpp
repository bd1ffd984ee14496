// New files on Windows. See new_file.h. Not built on Linux.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "util/new_file.h"

namespace marloft::util {

std::FILE* create_new_file(const std::filesystem::path& path) {
    // _O_NOINHERIT: a child started meanwhile by another thread never holds the file open.
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) ::_close(fd);
    return file;
}

void hold_file(std::FILE*) noexcept {}

bool file_is_held(const std::filesystem::path&) noexcept {
    return false;
}

}  // namespace marloft::util
