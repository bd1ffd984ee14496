// The local HTTP service: bound to 127.0.0.1 only, HTTP/1.0. Request heads are read and
// checked on the thread that runs run_server(), which it blocks for as long as the service
// runs; each request admitted is served on a detached thread of its own. The service's folders
// are in service_folders.h.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "web_server/access.h"
#include "web_server/http.h"

namespace marloft::web_server {

inline constexpr int PORT = 8765;

struct ServerOptions {
    int port = PORT;  // 0 picks a free port (tests)
    // When `port` is taken by another program, listen on a free port instead (the window,
    // which then loads the port it holds). Off, a taken port fails run_server.
    bool fallback_to_free_port = false;
    // The key every /api/ request must carry (see access.h): a new random one unless the caller
    // gives its own.
    std::string access_key = new_access_key();
    // The service's own folder, holding www/ and the error log; empty means util::app_root().
    std::filesystem::path root;
    // Called once the socket listens, with the bound port.
    std::function<void(int)> on_listening;
    // Replaces the service's routes (handle_request). Only the transport's own tests set it.
    std::function<Response(Request&)> handler;
};

// Binds 127.0.0.1:port and serves forever on the calling thread. Throws when the address
// cannot be bound.
void run_server(const ServerOptions& options = {});

// What the window lends the service: the two things that need a desktop. Installed once by the
// shell before the server starts; without it, the folder and project file choosers answer null and
// folders are opened with the desktop's own opener.
struct ShellCallbacks {
    // Shows the folder chooser; the chosen path, "" on cancel, nullopt when it cannot be shown.
    std::function<std::optional<std::string>()> choose_folder;
    // Hands a folder to the file manager; false when that failed.
    std::function<bool(const std::filesystem::path&)> open_folder;
    // Shows the dialog that picks a project file, to save into (`save`, offering
    // `suggested_name`) or to open: the chosen path, "" on cancel, nullopt when it cannot be
    // shown.
    std::function<std::optional<std::string>(bool save, const std::string& suggested_name)>
        choose_project_file;
};
void set_shell_callbacks(ShellCallbacks callbacks);
const ShellCallbacks& shell_callbacks();

}  // namespace marloft::web_server
