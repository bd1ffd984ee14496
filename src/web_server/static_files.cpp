// GET of the page's files from WWW. See routes.h.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/read_file.h"
#include "util/utf8_path.h"
#include "web_server/routes.h"
#include "web_server/service_folders.h"

namespace marloft::web_server {
namespace {

namespace fs = std::filesystem;

// By the suffix of the requested name (its last dot on), case-sensitively; everything else,
// the page's .png images included, is a plain byte stream.
std::string_view content_type_for(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string_view suffix = name.substr(dot);
    if (suffix == ".html") return "text/html; charset=utf-8";
    if (suffix == ".js") return "application/javascript";
    if (suffix == ".css") return "text/css";
    if (suffix == ".svg") return "image/svg+xml";
    if (suffix == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

// True when `folder` is a proper ancestor of `file`; both are resolved already.
bool is_inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

// Targets that Windows would read as the name of another file: a trailing '/' ("index.html/"),
// a part ending in a dot or a space ("index.html."), a stream (':') or a '\\' separator. None
// of them names a file of the page on Linux either, so both systems answer 404 alike.
bool names_another_file_on_windows(std::string_view relative) {
    if (relative.ends_with('/') || relative.find_first_of(":\\") != std::string_view::npos)
        return true;
    std::size_t begin = 0;
    while (begin < relative.size()) {
        std::size_t end = relative.find('/', begin);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(begin, end - begin);
        if (part != "." && part != ".." && !part.empty() &&
            (part.back() == '.' || part.back() == ' '))
            return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace

Response _send_static(Request& request) {
    const fs::path www = WWW();
    fs::path candidate;
    if (request.path == "/" || request.path == "/index.html") {
        candidate = INDEX();
    } else {
        std::string_view relative = request.path;
        while (relative.starts_with('/')) relative.remove_prefix(1);
        // A NUL would cut the name short below the file system: not a valid path, so missing.
        if (relative.find('\0') != std::string_view::npos) return error_page(404);
        if (names_another_file_on_windows(relative)) return error_page(404);
        try {
            candidate = www / util::utf8_path(relative);
        } catch (const fs::filesystem_error&) {
            return error_page(404);  // not UTF-8: no file of the page has such a name
        }
    }

    // The candidate is only a proposal: it is served when its fully resolved form is a regular
    // file below the resolved page folder, so ".." and links cannot lead out of it.
    std::error_code ec;
    const fs::path resolved = fs::canonical(candidate, ec);
    if (ec || !fs::is_regular_file(resolved, ec)) return error_page(404);
    const fs::path resolved_www = fs::canonical(www, ec);
    if (ec || !is_inside(resolved, resolved_www)) return error_page(404);

    Response response;
    response.body = util::read_file(resolved);
    response.headers = {
        {"Content-Type", std::string(content_type_for(candidate.filename().string()))},
        {"Content-Length", std::to_string(response.body.size())}};
    return response;
}

}  // namespace marloft::web_server
