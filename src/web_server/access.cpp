// Who may talk to the local service. See access.h.
#include "web_server/access.h"

#include <string>

#include "util/ascii.h"

namespace marloft::web_server {
namespace {

using util::equals_ignoring_ascii_case;

bool names_this_service(std::string_view value, std::string_view prefix, int port) {
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string_view host : {"127.0.0.1", "localhost"}) {
        if (equals_ignoring_ascii_case(value, std::string(prefix) + std::string(host) + suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool host_allowed(const Request& request, int port) {
    const std::string* host = nullptr;
    for (const auto& h : request.headers) {
        if (!equals_ignoring_ascii_case(h.name, "Host")) continue;
        if (host) return false;  // two Host headers: which one the client meant is unknowable
        host = &h.value;
    }
    return host && names_this_service(*host, "", port);
}

bool origin_allowed(const Request& request, int port) {
    for (const auto& h : request.headers) {
        if (equals_ignoring_ascii_case(h.name, "Origin") &&
            !names_this_service(h.value, "http://", port)) {
            return false;
        }
    }
    return true;
}

Response access_denied() {
    return _json({{"error", "Acesso negado."}}, 403);
}

}  // namespace marloft::web_server
