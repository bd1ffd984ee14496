// Reading a whole file into memory for a reply. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace marloft::web_server {

// The file's bytes; throws std::runtime_error when it cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& file);

}  // namespace marloft::web_server
