// New files on a POSIX system. See new_file.h.
#include "util/new_file.h"

namespace marloft::util {

std::FILE* create_new_file(const std::filesystem::path& path) {
    // "x": O_EXCL; "e": close-on-exec.
    return std::fopen(path.c_str(), "wbxe");
}

}  // namespace marloft::util
