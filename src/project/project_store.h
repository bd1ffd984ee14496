// Where projects are kept: the saved projects of this user, one file per audio file in the
// user's own data folder ("projetos" in util::user_data_folder(), never beside the user's
// media), named after the audio file's fingerprint; and projects saved to and opened from a
// file the user chose. Every write goes through util::write_file_safely, so that a crash or a
// power cut mid-write leaves the previous version whole. Any thread: one mutex orders the
// writes and removals of the folder and guards the summaries read from it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/project_format.h"

namespace marloft::project {

// ---- limits ----
// The saved projects kept at most; a save beyond it removes the ones changed longest ago
// ("alterado"). A project is a file of a few hundred kilobytes at most for most recordings,
// and the list of recent projects shows far fewer.
inline constexpr std::size_t kMaxStoredProjects = 200;

// The folder of the saved projects (not created here).
std::filesystem::path projects_folder();

// A saved project as a list shows it: its id (the file's name without ".json", which is the
// fingerprint it was saved under) and its envelope.
struct StoredProject {
    std::string id;
    Summary summary;
};

// Checks `text` (read_project) and writes it as the saved project of its audio file, in place of
// the one saved before, which stays whole if anything fails. Then removes the projects changed
// longest ago beyond kMaxStoredProjects, never the one just saved. Throws Refused for a text that
// is not a project, std::filesystem::filesystem_error when the folder or the file cannot be
// written (a full disk, a folder that is read-only).
StoredProject save_project(std::string_view text);

// The saved projects, the one changed last first. Files that do not read as projects are left
// out, and left alone.
std::vector<StoredProject> list_projects();

// The saved project `id` (valid_project_id) as it was written; nullopt when none is saved under
// it. Throws Refused when the file no longer reads as a project, std::system_error when it
// cannot be read.
std::optional<std::string> read_stored_project(std::string_view id);

// Removes the saved project `id`; false when there was none. Throws
// std::filesystem::filesystem_error when it cannot be removed.
bool delete_project(std::string_view id);

// What a chosen audio file finds among the saved projects: the one saved under its fingerprint,
// and, when there is none, the one changed last of a file that may be the same one changed
// since (the same path when both have one, else the same name) under another fingerprint.
struct Match {
    std::optional<StoredProject> same;
    std::optional<StoredProject> changed;
};
Match find_project(std::string_view fingerprint, std::string_view name,
                   const std::optional<std::string>& path);

// Writes project `text` (checked as save_project checks it) into `file`, where the user chose.
// A file already there is replaced only when it is a project itself: anything else of the user's
// is never written over. Throws Refused, or std::filesystem::filesystem_error.
Summary write_project_file(const std::filesystem::path& file, std::string_view text);

// The project in `file`, checked; throws Refused for a file that is not a project (larger than
// kMaxProjectBytes included, without reading it), std::system_error when it cannot be read.
std::string read_project_file(const std::filesystem::path& file);

}  // namespace marloft::project
