// Creating a file that must not exist yet, for writing in binary, kept from child processes.
// What differs between systems lives in one source file per system (new_file_posix.cpp,
// new_file_windows.cpp): Windows' C runtime knows neither fopen's "x" nor a file name outside
// its narrow code page. Any thread.
#pragma once

#include <cstdio>
#include <filesystem>

namespace marloft::util {

// Opens a new file at `path` for binary writing; nullptr with errno set when it exists already
// or cannot be created. Never opens a file that something else created under the same name.
std::FILE* create_new_file(const std::filesystem::path& path);

}  // namespace marloft::util
