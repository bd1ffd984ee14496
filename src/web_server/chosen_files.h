// The paths of the files the user handed to the window in this run: chosen in the page's file
// chooser, named on the command line, or found again for a project. A page cannot read a file's
// path; it names a file it holds by its name, size and time of last change, and learns the path
// only of a file the user handed over, so that a project saved in the window can say where its
// audio lives. Any thread; the list is guarded by its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace marloft::web_server {

// ---- limits ----
// The files remembered at most, the oldest forgotten first: far more than a session of work
// hands over, and a bound on what a long run keeps.
inline constexpr std::size_t CHOSEN_FILES_KEPT = 512;
// How far the page's time of last change (whole milliseconds, as the browser gives it) may be
// from the file system's: some file systems keep two seconds.
inline constexpr double CHOSEN_FILE_TIME_SLACK_MS = 2000;

// Remembers `file` (made absolute) with its name, size and time of last change as they are now;
// a file that cannot be read is not remembered.
void note_chosen_file(const std::filesystem::path& file);

// The path of the file handed over last whose name is `name` and whose size and time of last
// change (ms since 1970) are still those given; nullopt when there is none.
std::optional<std::filesystem::path> chosen_file_path(std::string_view name, std::uint64_t size,
                                                      double modified_ms);

// The time of last change of `file` in ms since 1970, as a browser's File.lastModified gives
// it; nullopt when it cannot be read.
std::optional<double> modified_ms(const std::filesystem::path& file);

}  // namespace marloft::web_server
