// What a failure of the system (a file, a folder, memory) means for the user, in Portuguese:
// what went wrong and what to do, without the library's English text or internal names.
// Pure; any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace marloft::util {

// "<reason>. <what to do>" for an error code of the system, e.g. "sem permissão para gravar
// nessa pasta. Escolha uma pasta em que você possa gravar." Codes it does not know give their
// number and advice to try again.
std::string system_error_text(const std::error_code& code);

// The same, naming the file or folder involved: "não foi possível usar \"/a/b\": <text>".
std::string system_error_text(const std::error_code& code, const std::filesystem::path& path);

// The user-facing text of any failure: the engine's own Portuguese message where it has one,
// the texts above for the system's errors (the standard library's own are English and name its
// internals), and a lack of memory said as such.
std::string failure_text(const std::exception& e);

}  // namespace marloft::util
