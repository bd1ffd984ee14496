// The service's dispatch. The path is compared as sent: exact, case-sensitive, never decoded,
// so "/api/%70review/..." is not the preview route. See routes.h.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "web_server/routes.h"

namespace marloft::web_server {
namespace {

// The largest JSON body of the page is a whole clip list: up to kMaxClips (20,000) clips, each
// with its times, a name and a transcribed text of a few hundred bytes, some 6 MB. Larger
// bodies are refused before a byte of them is read, as the routes read their body whole into
// memory.
constexpr std::uint64_t kMaxJsonBody = 8 * 1024 * 1024;

Response json_body_too_large() {
    return _json({{"error",
                   "Pedido grande demais para o serviço local (o limite é 8 MiB). Recarregue a "
                   "página e tente de novo com menos trechos de uma vez."}},
                 413);
}

}  // namespace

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
    if (request.path == "/api/progresso") return _job_progress(request);
    if (request.path == "/api/visao_geral") return _visao_geral(request);
    if (request.path == "/api/silencios") return _silencios(request);
    if (request.path == "/api/projetos") return _projetos(request);
    if (request.path == "/api/projeto") return _ler_projeto(request);
    return _send_static(request);
}

Response do_POST(Request& request) {
    using Route = Response (*)(Request&);
    struct Entry {
        std::string_view path;
        Route route;
        // false: the route reads its body itself (an upload streamed to disk, a project with
        // its own limit)
        bool json_body;
    };
    static constexpr std::array<Entry, 25> kRoutes = {{
        {"/api/processar", _processar, false},
        {"/api/recortar", _recortar, true},
        {"/api/trechos", _trechos, true},
        {"/api/exportar", _exportar, true},
        {"/api/existentes", _existentes, true},
        {"/api/lista", _lista, true},
        {"/api/lista/ler", _ler_lista, false},
        {"/api/legenda", _legenda, false},
        {"/api/exportar_srt", _exportar_srt, true},
        {"/api/legenda/existentes", _legenda_existentes, true},
        {"/api/legenda/editada", _legenda_editada, true},
        {"/api/legenda/onda", _legenda_onda, false},
        {"/api/legenda/quebrar", _legenda_quebrar, true},
        {"/api/groq/set", _save_key, true},
        {"/api/pasta", _pasta, true},
        {"/api/abrir", _abrir, true},
        {"/api/cancelar", _cancel_job, true},
        {"/api/projeto", _salvar_projeto, false},
        {"/api/projeto/apagar", _apagar_projeto, true},
        {"/api/projeto/procurar", _procurar_projeto, true},
        {"/api/projeto/salvar_como", _salvar_projeto_como, false},
        {"/api/projeto/abrir", _abrir_projeto, true},
        {"/api/projeto/escolher", _escolher_projeto, true},
        {"/api/projeto/audio", _audio_do_projeto, true},
        {"/api/arquivo/caminho", _caminho_arquivo, true},
    }};
    for (const auto& entry : kRoutes) {
        if (request.path != entry.path) continue;
        if (entry.json_body && body_length(request) > kMaxJsonBody) return json_body_too_large();
        return entry.route(request);
    }
    // Answered at once: the body of a request nobody handles is not read.
    return _json({{"error", "rota não encontrada"}}, 404);
}

}  // namespace marloft::web_server
