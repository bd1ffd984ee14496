// Files that the program was asked to open when it started (`marloft FILE`), lent to the page.
// The page cannot read a local path itself, so the window registers the file here and hands the
// page the token; the page then fetches the bytes from GET /api/arquivo/TOKEN as if the user had
// dropped the file. Only registered files are served, each under an unguessable token, so the
// service never becomes a reader of arbitrary local files for whoever can reach 127.0.0.1.
// Any thread; the registry is guarded by its own mutex.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace marloft::web_server {

// Registers `file` for the rest of the process and returns its token: 32 lowercase hexadecimal
// digits of a random UUID. The file is not opened here: a file that is missing or unreadable
// is reported to the page when it asks for it.
std::string offer_file(const std::filesystem::path& file);

// The file registered under `token`, if any.
std::optional<std::filesystem::path> offered_file(const std::string& token);

}  // namespace marloft::web_server
