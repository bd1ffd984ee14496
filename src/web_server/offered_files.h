// Files that the program was asked to open when it started (`marloft FILE`), lent to the page.
// The page cannot read a local path itself, so the window registers the file here and hands the
// page the token; the page then fetches the bytes from GET /api/arquivo/TOKEN as if the user had
// dropped the file. Only registered files are served, each under an unguessable token, a few
// times and for a few minutes at most, and only while the name still leads to the very file
// that was offered: a file swapped since (for a link, a pipe or another file) or changed is
// refused, so the service never becomes a reader of other local files for whoever learns a
// token. Any thread; the registry is guarded by its own mutex.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace marloft::web_server {

// ---- limits ----
// The page fetches its file once, as it starts; a few more allow for a view reloaded before the
// page took the token out of its address.
inline constexpr int OFFERED_FILE_USES = 3;
// The window loads the page as soon as the service listens, and the page asks at once; ten
// minutes allow for a slow start of the window on a loaded machine.
inline constexpr std::chrono::seconds OFFERED_FILE_LIFETIME = std::chrono::minutes(10);

struct OfferBounds {
    int uses = OFFERED_FILE_USES;
    std::chrono::steady_clock::duration lifetime = OFFERED_FILE_LIFETIME;
};

// Registers `file` and returns its token: 32 lowercase hexadecimal digits of a random UUID. The
// file's name is resolved (links followed) and the file it names noted now, without waiting on
// it; a file that is missing or is not a regular file is reported to the page when it asks.
std::string offer_file(const std::filesystem::path& file, OfferBounds bounds = {});

// The file registered under `token` as it was given, its uses spent or not.
std::optional<std::filesystem::path> offered_file(const std::string& token);

}  // namespace marloft::web_server
