// Where things are on Windows. See system_paths.h. Not built on Linux.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "util/ascii.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"
#include "util/wide_text.h"

namespace marloft::util {
namespace {

constexpr std::string_view kDefaultPathExt = ".COM;.EXE;.BAT;.CMD";

std::optional<std::filesystem::path> non_empty_env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

// The entries of a ';'-separated list, each without the double quotes that may enclose it;
// empty entries left out.
std::vector<std::string> list_entries(std::string_view list) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t end = list.find(';', begin);
        if (end == std::string_view::npos) end = list.size();
        std::string entry(list.substr(begin, end - begin));
        entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
        if (!entry.empty()) out.push_back(std::move(entry));
        begin = end + 1;
    }
    return out;
}

bool ends_with_any(std::string_view name, const std::vector<std::string>& extensions) {
    for (const auto& ext : extensions) {
        if (name.size() > ext.size() &&
            ascii_lower(name.substr(name.size() - ext.size())) == ascii_lower(ext))
            return true;
    }
    return false;
}

std::string system_folders() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT n = ::GetSystemDirectoryW(folder.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    folder.resize(n);
    return from_wide(folder);
}

}  // namespace

std::filesystem::path home_folder() {
    if (auto p = non_empty_env(L"USERPROFILE")) return *p;
    return std::filesystem::path(L".");
}

std::optional<std::filesystem::path> appdata_folder() {
    return non_empty_env(L"APPDATA");
}

std::filesystem::path executable_file() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // truncated: a long path
    }
}

std::optional<std::string> environment_variable(const char* name) {
    // The system's block rather than the C runtime's copy: the C runtime drops a variable set to
    // the empty text, which the system keeps (and a child inherits).
    const std::wstring wide_name = to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                  static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return from_wide(value);
        }
        value.resize(n);  // n: the size needed, with the terminating NUL
    }
}

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
    const std::wstring wide_name = to_wide(name);
    const std::wstring wide_value = value ? to_wide(*value) : std::wstring();
    // The C runtime's copy too, for what reads it (getenv in libraries); it cannot hold an
    // empty value, which it takes as removal.
    _wputenv((wide_name + L"=" + wide_value).c_str());
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

std::optional<std::string> find_on_search_path(std::string_view name,
                                               std::string_view search_path) {
    if (name.empty()) return std::nullopt;
    const auto pathext_value = environment_variable("PATHEXT");
    std::vector<std::string> extensions =
        list_entries(pathext_value && !pathext_value->empty() ? *pathext_value : kDefaultPathExt);
    // A name that already ends in one of them is looked for as it is, and only so.
    std::vector<std::string> suffixes;
    if (ends_with_any(name, extensions))
        suffixes.emplace_back();
    else
        suffixes = extensions;
    for (const auto& folder : list_entries(search_path)) {
        for (const auto& suffix : suffixes) {
            std::string candidate = folder;
            if (candidate.back() != '\\' && candidate.back() != '/') candidate.push_back('\\');
            candidate.append(name).append(suffix);
            std::error_code ec;
            if (std::filesystem::is_regular_file(utf8_path(candidate), ec)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_on_path(std::string_view name) {
    const auto path = environment_variable("PATH");
    return find_on_search_path(name, path ? *path : system_folders());
}

bool system_forbids_file_name(std::string_view name) {
    return forbidden_on_windows(name);
}

std::string normalized_path_text(const std::filesystem::path& folder) {
    std::string raw = path_utf8(folder);
    std::replace(raw.begin(), raw.end(), '/', '\\');
    std::string prefix;
    std::size_t start = 0;
    if (raw.size() >= 2 && raw[1] == ':') {
        prefix = raw.substr(0, 2);
        start = 2;
    }
    if (raw.compare(start, 2, "\\\\") == 0 && prefix.empty()) {
        prefix = "\\\\";  // a share: \\server\share\...
        start = 2;
    } else if (start < raw.size() && raw[start] == '\\') {
        prefix += '\\';
        ++start;
    }
    std::string out = prefix;
    bool first = true;
    while (start <= raw.size()) {
        std::size_t sep = raw.find('\\', start);
        if (sep == std::string::npos) sep = raw.size();
        const std::string_view part = std::string_view(raw).substr(start, sep - start);
        if (!part.empty() && part != ".") {
            if (!first) out += '\\';
            out += part;
            first = false;
        }
        start = sep + 1;
    }
    return out.empty() ? "." : out;
}

}  // namespace marloft::util
