// Where things are on this system: the user's home and per-user data folders, the running
// executable, the environment as UTF-8, the command search along the executable path, and the
// file names and path text of this system. What differs between systems lives in one source file
// per system (system_paths_posix.cpp, system_paths_windows.cpp). Reads only the environment and
// the file system; any thread, except set_environment_variable (start-up and tests only).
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

// The process's executable file as the system reports it; empty when it does not say.
std::filesystem::path executable_file();

// An environment variable as UTF-8 text (Windows keeps the environment in UTF-16); nullopt when
// unset.
std::optional<std::string> environment_variable(const char* name);
// Sets (nullopt: removes) an environment variable for this process and the children it starts
// from now on. Not safe beside other threads reading the environment.
void set_environment_variable(const char* name, const std::optional<std::string>& value);

// The command search: "<folder>/<name>" for the first folder of `search_path` that holds a
// regular file of that name which may be executed. Empty entries are skipped rather than read as
// the current folder. nullopt when no folder holds one.
//  - POSIX: folders separated by ':'; the name as given.
//  - Windows: folders separated by ';', each maybe in double quotes; "<folder>\<name>" with
//    each extension of PATHEXT appended (".COM;.EXE;.BAT;.CMD" when unset) unless the name has
//    one of them already. The current folder is never searched first, as cmd.exe would.
std::optional<std::string> find_on_search_path(std::string_view name, std::string_view search_path);

// The same along the process's PATH, or the system's default path when PATH is unset.
std::optional<std::string> find_on_path(std::string_view name);

// Whether this system refuses `name` (one component, already free of '/', '\\' and NUL) as a
// file name. POSIX: never. Windows: forbidden_on_windows().
bool system_forbids_file_name(std::string_view name);

// The rules of Windows file names, kept apart from the system so that both systems can check
// them: true for a name with <>:"|?* or a control character, ending in a dot or a space, or
// whose part before the first dot is a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, and the
// superscript-digit forms of the last two), in any case, with trailing spaces ignored.
bool forbidden_on_windows(std::string_view name);

// A folder path as the program shows it, normalised like the system's own path text: repeated
// separators and "." parts dropped, ".." kept. POSIX: '/' between parts, a leading '/' kept.
// Windows: '/' and '\\' both read as separators and '\\' written, the drive ("C:") or share
// ("\\\\server\\share") prefix kept.
std::string normalized_path_text(const std::filesystem::path& folder);

}  // namespace marloft::util
