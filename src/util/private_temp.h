// The process's own folder inside the system temp folder, for upload copies and previews: only
// the user can enter it, and it is removed at a normal exit. Folders that earlier runs left
// behind (a crash, a kill) are removed when the next run starts; a folder of a run that is
// still going (another window, a marloft-server) is left alone. Any thread.
#pragma once

#include <filesystem>

namespace marloft::util {

// Created on first call as <system temp>/marloft-run-XXXXXX with mode 0700, and held (a lock
// on a file inside it) for the life of the process. Throws std::filesystem::filesystem_error
// when it cannot be created.
std::filesystem::path private_temp_dir();

// Removes the folders that earlier runs of this user left in the system temp folder and that
// no running process holds. Never throws.
void remove_stale_temp_dirs() noexcept;

// Removes this run's folder with everything in it, if it was made. Call at a normal exit, when
// no request can still be writing there. Never throws.
void remove_private_temp_dir() noexcept;

}  // namespace marloft::util
