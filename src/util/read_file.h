// Reading a whole file into memory. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace marloft::util {

// The file's bytes. Throws std::system_error, whose code says why, when `file` is not a regular
// file (links followed) or cannot be opened or read.
std::string read_file(const std::filesystem::path& file);

}  // namespace marloft::util
