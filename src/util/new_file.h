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

// Marks `file` as in use for as long as it stays open, so that another process clearing
// leftover temp files (file_is_held) leaves it alone. POSIX: an advisory lock, which the system
// drops when the process ends however it ends. Windows: nothing; an open file cannot be
// removed there anyway.
void hold_file(std::FILE* file) noexcept;

// Whether some open file, of this process or another, holds `path` as hold_file does. Never
// blocks, on a FIFO either. Windows: false.
bool file_is_held(const std::filesystem::path& path) noexcept;

}  // namespace marloft::util
