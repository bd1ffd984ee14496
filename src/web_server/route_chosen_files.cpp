// POST /api/arquivo/caminho {"nome", "tamanho", "modificado"}: the path of a file the user
// handed to the window (see chosen_files.h), or null. Request threads; note_chosen_file on any
// thread (the window calls it on the GUI thread).
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>

#include "util/utf8_path.h"
#include "web_server/chosen_files.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/settings.h"

namespace marloft::web_server {
namespace {

// Remembers the files handed to the window, so that a page that knows just a file's name, size and
// modification time can learn its path. note_chosen_file records these values together with the
// path, and _caminho_arquivo passes the values from the request body to chosen_file_path, which
// compares them. The list is shared between threads under the registry's mutex, is ordered from
// oldest to newest and drops its oldest entries past CHOSEN_FILES_KEPT.
struct Chosen {
    std::filesystem::path path;
    std::string name;  // UTF-8
    std::uint64_t size;
    double modified;
};

struct Registry {
    std::mutex mutex;          // guards files
    std::deque<Chosen> files;  // the newest last
};

// Never destroyed: request threads may still read it while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

std::optional<double> modified_ms(const std::filesystem::path& file) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    const auto since_1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
    // Rounded down to whole milliseconds: 1234.9 becomes 1234. A file whose time cannot be read
    // gives nullopt.
    return std::floor(std::chrono::duration<double, std::milli>(since_1970).count());
}

void note_chosen_file(const std::filesystem::path& file) {
    std::error_code ec;
    // Made absolute so that the entry still holds if the working directory changes later.
    const auto path = std::filesystem::absolute(file, ec);
    if (ec) return;
    const auto size = std::filesystem::file_size(path, ec);
    const auto modified = modified_ms(path);
    // modified_ms has its own error code, so `ec` still tells about file_size here. A file that
    // cannot be examined is not recorded.
    if (ec || !modified) return;
    Chosen chosen{path, util::path_utf8(path.filename()), size, *modified};
    // The file is examined before the lock is taken, so slow storage does not hold up other
    // threads.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Choosing a file again replaces its entry, which refreshes size and time and moves it to the
    // newest place.
    std::erase_if(r.files, [&](const Chosen& c) { return c.path == path; });
    r.files.push_back(std::move(chosen));
    while (r.files.size() > CHOSEN_FILES_KEPT) r.files.pop_front();
}

std::optional<std::filesystem::path> chosen_file_path(std::string_view name, std::uint64_t size,
                                                      double modified) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Searched from the newest, so when two files agree in all three values, the one chosen last
    // is returned.
    for (auto it = r.files.rbegin(); it != r.files.rend(); ++it) {
        if (it->name == name && it->size == size &&
            std::abs(it->modified - modified) <= CHOSEN_FILE_TIME_SLACK_MS)
            return it->path;
    }
    return std::nullopt;
}

Response _caminho_arquivo(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        const Json* name = member(body, "nome");
        const Json* size = member(body, "tamanho");
        const Json* modified = member(body, "modificado");
        // The size must be a non-negative whole number, so -1 or 2.5 is answered with null, like a
        // missing member.
        if (!name || !name->is_string() || !size || !size->is_number_unsigned() || !modified ||
            !modified->is_number())
            return _json({{"caminho", nullptr}});
        const auto path = chosen_file_path(name->get_ref<const std::string&>(),
                                           size->get<std::uint64_t>(), modified->get<double>());
        if (!path) return _json({{"caminho", nullptr}});
        return _json({{"caminho", util::path_utf8(*path)}});
    } catch (...) {
        // A body that cannot be read or parsed gets the same null answer as an unknown file, so
        // the page has one case to handle.
        return _json({{"caminho", nullptr}});
    }
}

}  // namespace marloft::web_server
