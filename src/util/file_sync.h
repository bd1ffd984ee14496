// Making a written file last through a crash of the system or a power cut: its bytes flushed
// from the system's cache to the disk before it is renamed into place, and on POSIX the folder's
// entry after the rename. What differs between systems lives in one source file per system
// (file_sync_posix.cpp: fsync; file_sync_windows.cpp: FlushFileBuffers). Any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace marloft::util {

// Flushes the regular file at `path`, already written and closed, to the disk. An empty code
// when that succeeded; otherwise the system's reason (a disk that filled up as the cache went
// out, an I/O error).
std::error_code sync_file(const std::filesystem::path& path) noexcept;

// Flushes the entries of `folder` (a rename into it) to the disk. POSIX: fsync of the folder;
// Windows: nothing, the file system logs its renames itself. Best effort: the file it concerns
// is whole either way, so a failure is not reported.
void sync_folder(const std::filesystem::path& folder) noexcept;

}  // namespace marloft::util
