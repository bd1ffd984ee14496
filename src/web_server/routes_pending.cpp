// Routes still being built elsewhere; each answers in the service's own form until it lands.
#include "web_server/routes.h"

namespace marloft::web_server {
namespace {
Response pending() {
    return _json({{"error", "Em construção."}});
}
}  // namespace

Response _processar(Request&) {
    return pending();
}
Response _preview(Request&) {
    return pending();
}
Response _exportar(Request&) {
    return pending();
}
Response _legenda(Request&) {
    return pending();
}
Response _exportar_srt(Request&) {
    return pending();
}
Response _pasta(Request&) {
    return pending();
}
Response _abrir(Request&) {
    return pending();
}

}  // namespace marloft::web_server
