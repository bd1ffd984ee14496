// Where things are on this system: the user's home and per-user data folders, and the command
// search along the executable path. What differs between systems lives in one source file per
// system (system_paths_posix.cpp). Reads only the environment and the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marloft::util {

// The user's home folder: HOME when set and not empty, else the user database's entry for the
// effective user, else the current folder.
std::filesystem::path home_folder();

// APPDATA when set and not empty; nullopt otherwise. An empty value would put per-user files
// under the working folder, which changes with how the program was started.
std::optional<std::filesystem::path> appdata_folder();

// The command search: "<folder>/<name>" for the first folder of `search_path` (folders separated
// by ':') that holds a regular file of that name which may be executed. Empty entries are
// skipped rather than read as the current folder. nullopt when no folder holds one.
std::optional<std::string> find_on_search_path(std::string_view name, std::string_view search_path);

// The same along the process's PATH, or the system's default path when PATH is unset.
std::optional<std::string> find_on_path(std::string_view name);

}  // namespace marloft::util
