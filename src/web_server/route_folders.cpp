// POST /api/pasta (the folder chooser) and POST /api/abrir (open a folder in the file
// manager), through the desktop services the window lends the service. Request threads.
#include <filesystem>

#include "util/open_folder.h"
#include "util/utf8_path.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/server.h"
#include "web_server/settings.h"

namespace marloft::web_server {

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
        if (text.empty()) return _json({{"ok", true}});
        const auto given = util::utf8_path(text);
        if (!std::filesystem::is_directory(given, ec)) return _json({{"ok", true}});
        // Absolute, so that a folder whose name begins with '-' reaches the opener as a path.
        const auto folder = std::filesystem::absolute(given);
        const auto& open = shell_callbacks().open_folder;
        const bool opened = open ? open(folder) : util::open_folder_with_desktop(folder);
        return _json({{"ok", opened}});
    } catch (...) {
        return _json({{"ok", false}});
    }
}

}  // namespace marloft::web_server
