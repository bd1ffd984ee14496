// Reading a whole file. See file_read.h.
#include "web_server/file_read.h"

#include <fstream>
#include <stdexcept>

namespace marloft::web_server {

std::string read_whole_file(const std::filesystem::path& file) {
    // A folder opens like a file on some systems and then reads as empty: refuse it first.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw std::runtime_error("cannot read " + file.string() + ": not a regular file");
    }
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) throw std::runtime_error("cannot read " + file.string());
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    bytes.resize(static_cast<std::size_t>(in.gcount()));  // the file may have shrunk meanwhile
    return bytes;
}

}  // namespace marloft::web_server
