// The service's dispatch. The path is compared as sent: exact, case-sensitive, never decoded,
// so "/api/%70review/..." is not the preview route. See routes.h.
#include <array>
#include <string_view>
#include <utility>

#include "web_server/routes.h"

namespace marloft::web_server {

Response handle_request(Request& request) {
    if (request.method == "GET") return do_GET(request);
    if (request.method == "POST") return do_POST(request);
    return error_page(501);
}

Response do_GET(Request& request) {
    if (request.path.starts_with("/api/preview/")) return _preview(request);
    if (request.path.starts_with("/api/arquivo/")) return _opened_file(request);
    if (request.path == "/api/groq/status") return _key_status(request);
    if (request.path == "/api/erros_srv") return _error_log(request);
    return _send_static(request);
}

Response do_POST(Request& request) {
    using Route = Response (*)(Request&);
    static constexpr std::array<std::pair<std::string_view, Route>, 7> kRoutes = {{
        {"/api/processar", _processar},
        {"/api/exportar", _exportar},
        {"/api/legenda", _legenda},
        {"/api/exportar_srt", _exportar_srt},
        {"/api/groq/set", _save_key},
        {"/api/pasta", _pasta},
        {"/api/abrir", _abrir},
    }};
    for (const auto& [path, route] : kRoutes) {
        if (request.path == path) return route(request);
    }
    // Answered at once: the body of a request nobody handles is not read.
    return _json({{"error", "rota não encontrada"}}, 404);
}

}  // namespace marloft::web_server
