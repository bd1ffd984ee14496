// Where things are on a POSIX system. See system_paths.h.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "util/system_paths.h"

namespace marloft::util {
namespace {

std::optional<std::filesystem::path> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

bool is_executable_file(const std::filesystem::path& p) {
    std::error_code ec;
    // The type is tested too because a folder usually has the execute bit, so access alone would
    // accept it. With `ec`, an unreadable or absent entry counts as false instead of throwing.
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string default_search_path() {
    // With no buffer, confstr returns the size needed, including the closing NUL, or 0 when there
    // is no value.
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0) return "/bin:/usr/bin";
    std::string value(n, '\0');
    ::confstr(_CS_PATH, value.data(), n);
    // Drops the NUL that confstr counted: "/bin:/usr/bin" gives n = 14 and a string of 13.
    value.resize(n - 1);
    return value;
}

}  // namespace

std::filesystem::path home_folder() {
    if (auto home = non_empty_env("HOME")) return *home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : here;
}

std::optional<std::filesystem::path> appdata_folder() {
    return non_empty_env("APPDATA");
}

std::filesystem::path executable_file() {
    std::error_code ec;
    // Where /proc is not available the link cannot be read, and the result is an empty path, not
    // an exception.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

std::optional<std::string> find_on_search_path(std::string_view name,
                                               std::string_view search_path) {
    if (name.empty()) return std::nullopt;
    std::size_t begin = 0;
    // `<=` lets an empty last entry take its turn: for "/bin:" the second pass has begin = 5 =
    // size, skips the empty folder, and begin = 6 ends the loop.
    while (begin <= search_path.size()) {
        std::size_t end = search_path.find(':', begin);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view folder = search_path.substr(begin, end - begin);
        if (!folder.empty()) {
            std::string candidate(folder);
            if (candidate.back() != '/') candidate.push_back('/');
            candidate.append(name);
            if (is_executable_file(candidate)) return candidate;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    // Only an unset PATH gets the default; one set to empty is searched as it is and finds
    // nothing.
    const std::string search_path = path ? std::string(path) : default_search_path();
    return find_on_search_path(name, search_path);
}

}  // namespace marloft::util

namespace marloft::util {

bool system_forbids_file_name(std::string_view) {
    return false;
}

// Works on the text alone, without touching the disk: "/a//./b/" becomes "/a/b", and "a/../b"
// stays, since removing ".." could name another folder when "a" is a link.
std::string normalized_path_text(const std::filesystem::path& folder) {
    const std::string raw = folder.string();
    const bool absolute = !raw.empty() && raw.front() == '/';
    std::string out = absolute ? "/" : "";
    bool first = true;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t slash = raw.find('/', start);
        if (slash == std::string::npos) slash = raw.size();
        const std::string_view part = std::string_view(raw).substr(start, slash - start);
        if (!part.empty() && part != ".") {
            // `first` stays true until a part is written, so the leading '/' already in `out` is
            // not doubled.
            if (!first) out += '/';
            out += part;
            first = false;
        }
        start = slash + 1;
    }
    // Empty input, "." and "./" leave nothing in `out` and become "."; "/" keeps its slash.
    return out.empty() ? "." : out;
}

}  // namespace marloft::util
