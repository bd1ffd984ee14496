// Reading a whole file. See read_file.h.
#include "util/read_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "util/utf8_path.h"

namespace marloft::util {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, int error) {
    throw std::system_error(error, std::generic_category(), "cannot read " + path_utf8(file));
}

}  // namespace

std::string read_file(const std::filesystem::path& file) {
    // A folder opens like a file on some systems and then reads as empty, and a pipe would block:
    // refuse anything but a regular file first.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) fail(file, ec ? ec.value() : EISDIR);
    errno = 0;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) fail(file, errno ? errno : EIO);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    if (in.bad()) fail(file, errno ? errno : EIO);
    bytes.resize(static_cast<std::size_t>(in.gcount()));  // the file may have shrunk meanwhile
    return bytes;
}

}  // namespace marloft::util
