// POST /api/pasta (the folder chooser) and POST /api/abrir (open a folder in the file
// manager), through the desktop services the window lends the service. Request threads.
#include <filesystem>
#include <thread>

#include "util/launcher.h"
#include "util/system_paths.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/server.h"
#include "web_server/settings.h"

namespace marloft::web_server {
namespace {

// Without a window: the desktop's own opener, started without waiting for the file manager.
bool open_with_desktop(const std::filesystem::path& folder) {
    if (!util::find_on_path("xdg-open")) return false;
    std::thread([folder] {
        try {
            util::ChildProcess opener;
            opener.argv = {"xdg-open", folder.string()};
            util::run(opener);
        } catch (...) {
        }
    }).detach();
    return true;
}

}  // namespace

Response _pasta(Request&) {
    try {
        const auto& choose = shell_callbacks().choose_folder;
        if (!choose) return _json({{"pasta", nullptr}});
        const std::optional<std::string> chosen = choose();
        if (!chosen) return _json({{"pasta", nullptr}});
        return _json({{"pasta", *chosen}});
    } catch (...) {
        return _json({{"pasta", nullptr}});
    }
}

Response _abrir(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        const Json* pasta = member(body, "pasta");
        if (!pasta) return _json({{"ok", true}});
        if (!pasta->is_string()) return _json({{"ok", false}});
        const std::string& text = pasta->get_ref<const std::string&>();
        std::error_code ec;
        if (text.empty() || !std::filesystem::is_directory(text, ec)) return _json({{"ok", true}});
        // Absolute, so that a folder whose name begins with '-' reaches the opener as a path.
        const auto folder = std::filesystem::absolute(text);
        const auto& open = shell_callbacks().open_folder;
        const bool opened = open ? open(folder) : open_with_desktop(folder);
        return _json({{"ok", opened}});
    } catch (...) {
        return _json({{"ok", false}});
    }
}

}  // namespace marloft::web_server
