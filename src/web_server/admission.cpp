// Which requests the transport serves, and on which lane. See admission.h.
#include "web_server/admission.h"

#include "web_server/access.h"

namespace marloft::web_server {
namespace {

// Compared as sent, as the dispatch compares them: another spelling reaches no job route, so it
// may as well wait in the keyed lane.
bool is_control(const Request& request) {
    return (request.method == "GET" && request.path == "/api/progresso") ||
           (request.method == "POST" && request.path == "/api/cancelar");
}

}  // namespace

Admission admit(const Request& request, int port, std::string_view key,
                std::string_view cookie_key) {
    if (!host_allowed(request, port) || !origin_allowed(request, port) ||
        !fetch_site_allowed(request)) {
        return {access_denied(), Lane::open};
    }
    const bool keyed = access_key_allowed(request, key, cookie_key, port);
    if (needs_access_key(request) && !keyed) return {access_key_missing(), Lane::open};
    if (!keyed) return {std::nullopt, Lane::open};
    return {std::nullopt, is_control(request) ? Lane::control : Lane::keyed};
}

}  // namespace marloft::web_server
