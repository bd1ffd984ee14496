// A project's audio file found again on this machine. The page knows a file by its
// fingerprint (SHA-256 of its size and its first and last MiB, in hexadecimal); the program
// computes the same one here, and takes a file for a project's audio only when its content
// gives the fingerprint the project holds. So a project names its audio by path, but what a
// path leads to is served to the page only when it is that very recording: a project written
// to name any other file leads nowhere. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "project/project_format.h"

namespace marloft::project {

// The fingerprint of `file`, as the page computes it. The file is opened as
// util::RegularFile opens it (a link in its last name refused, a pipe or a device never waited
// on); throws std::system_error when it cannot be read.
std::string audio_fingerprint(const std::filesystem::path& file);

// Where a project's audio was looked for, and what was found.
struct AudioSearch {
    // The file whose fingerprint is the project's; none when no place had it.
    std::optional<std::filesystem::path> file;
    // When none: why, in Portuguese, a whole sentence; empty when the project names no place
    // to look (no saved path, no project file).
    std::string why_not;
};

// Looks for the audio of `project` at its saved path ("arquivo.caminho"), then, when
// `project_file` is given, under its name ("arquivo.nome") in the folder of that project file.
// A place that holds no readable regular file, or another file, is passed over.
AudioSearch find_project_audio(const Summary& project,
                               const std::optional<std::filesystem::path>& project_file);

}  // namespace marloft::project
