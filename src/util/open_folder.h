// Showing a folder in the desktop's file manager, for a service that runs without a window (the
// window lends its own opener). What differs between systems lives in one source file per
// system (open_folder_posix.cpp, open_folder_windows.cpp). Any thread; never waits for the file
// manager.
#pragma once

#include <filesystem>

namespace marloft::util {

// Asks the desktop to show `folder` (absolute). False when this desktop has no way to; true once
// the request is on its way (the opener runs on a thread of its own).
bool open_folder_with_desktop(const std::filesystem::path& folder);

}  // namespace marloft::util
