// Small pieces the routes share: the default destination folders, the platform's text form of a
// folder path, file names that must stay inside their folder, and a failure's message.
// Pure or read-only; any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json_text.h"

namespace marloft::web_server {

// "pasta" when non-blank, else home/Marloft/<fallback_leaf>; created with its parents.
std::filesystem::path destination_folder(const util::Json* pasta, std::string_view fallback_leaf);
// The same folder, neither created nor checked.
std::filesystem::path destination_folder_path(const util::Json* pasta,
                                              std::string_view fallback_leaf);

// A path as the platform writes it: repeated separators and "." segments folded, no trailing
// separator ("/a//b/./c/" -> "/a/b/c"); ".." is kept as given.
std::string path_text(const std::filesystem::path& folder);

// `name` as one file name inside a folder: throws std::invalid_argument when it is empty,
// "." or "..", or holds a path separator or a NUL, so that no name the page sends can write
// outside the chosen folder.
std::filesystem::path file_in(const std::filesystem::path& folder, const std::string& name);

// The user-facing text of a failure: the engine's own Portuguese message where it has one,
// the platform's description otherwise.
std::string failure_message(const std::exception& e);

// The "kind" member beside "error" in a failure reply, for the page to act on without reading
// the message: the key is missing or unusable, the transcription service cannot be reached,
// the session has expired, or an operation failed (its details may be in the error log).
inline constexpr const char* KIND_KEY = "key";
inline constexpr const char* KIND_NO_CONNECTION = "no_connection";
inline constexpr const char* KIND_SESSION_EXPIRED = "session_expired";
inline constexpr const char* KIND_FAILURE = "failure";

// The kind a failure carries of itself (KIND_KEY, KIND_NO_CONNECTION); nullptr when none.
const char* failure_kind(const std::exception& e);

// {"error": message}, with "kind" after it when `kind` is not null.
util::Json error_reply(const std::string& message, const char* kind);

// The reply to a route's failure: {"error": prefix + failure_message(e), "kind"}, the kind
// being the failure's own or KIND_FAILURE.
util::Json failure_reply(const std::string& prefix, const std::exception& e);

// The body parsed as a JSON value: valid UTF-8 required. Throws std::invalid_argument with the
// user's message on anything else (JSON nested too deep, not JSON, a number out of range).
util::Json parse_json_body(const std::string& body);

}  // namespace marloft::web_server
