// Where things are on Windows. See system_paths.h. Not built on Linux; the Windows build adds
// the command search (with ';' between folders) beside these.
#include <cstdlib>

#include "util/system_paths.h"

namespace marloft::util {
namespace {

std::optional<std::filesystem::path> non_empty_env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

}  // namespace

std::filesystem::path home_folder() {
    if (auto p = non_empty_env(L"USERPROFILE")) return *p;
    return std::filesystem::path(L".");
}

std::optional<std::filesystem::path> appdata_folder() {
    return non_empty_env(L"APPDATA");
}

}  // namespace marloft::util
