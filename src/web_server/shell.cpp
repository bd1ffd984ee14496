// The callbacks the window lends the service. See server.h.
#include "web_server/server.h"

namespace marloft::web_server {
namespace {
ShellCallbacks& storage() {
    static ShellCallbacks callbacks;
    return callbacks;
}
}  // namespace

// Installed once, before the server thread starts; read-only afterwards.
void set_shell_callbacks(ShellCallbacks callbacks) {
    storage() = std::move(callbacks);
}

const ShellCallbacks& shell_callbacks() {
    return storage();
}

}  // namespace marloft::web_server
