// The local HTTP service: bound to 127.0.0.1 only, one detached thread per connection,
// HTTP/1.0. run_server() blocks the calling thread for as long as the service runs. The
// service's folders are in service_folders.h.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "web_server/http.h"

namespace marloft::web_server {

inline constexpr int PORT = 8765;

struct ServerOptions {
    int port = PORT;  // 0 picks a free port (tests)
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
// shell before the server starts; without it, the folder chooser answers null and folders are
// opened with the desktop's own opener.
struct ShellCallbacks {
    // Shows the folder chooser; the chosen path, "" on cancel, nullopt when it cannot be shown.
    std::function<std::optional<std::string>()> choose_folder;
    // Hands a folder to the file manager; false when that failed.
    std::function<bool(const std::filesystem::path&)> open_folder;
};
void set_shell_callbacks(ShellCallbacks callbacks);
const ShellCallbacks& shell_callbacks();

}  // namespace marloft::web_server
