// GET /api/groq/status and POST /api/groq/set: whether a transcription key is stored, and
// storing one. The page never gets the key back. Run on the request's own thread.
#include <stdexcept>
#include <string>

#include "credentials/key_store.h"
#include "util/json_text.h"
#include "util/json_values.h"
#include "util/secret_text.h"
#include "util/utf8.h"
#include "web_server/routes.h"
#include "web_server/settings.h"

namespace marloft::web_server {
namespace {

using util::Json;

// Failures of a request's content; the messages never quote the body, which holds the key.
class BadKeyRequest : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The key the body asks to store, trimmed; "" when it gives none.
std::string key_from_body(const std::string& body) {
    if (!util::is_valid_utf8(body)) {
        throw BadKeyRequest("Dados inválidos: o corpo da requisição não está em UTF-8.");
    }
    Json data;
    try {
        data = util::parse_json(body);
    } catch (const util::JsonTooDeep&) {
        throw BadKeyRequest("Dados inválidos: o corpo da requisição não é um objeto com a chave.");
    } catch (const Json::exception&) {
        // The parser's own message quotes the text around the fault, which may be the key; a
        // number past the range of a double ("1e999") is its own kind of failure there.
        throw BadKeyRequest("Dados inválidos: o corpo da requisição não é JSON.");
    }
    if (!data.is_object()) {
        throw BadKeyRequest("Dados inválidos: o corpo da requisição não é um objeto JSON.");
    }
    const auto it = data.find("chave");
    if (it == data.end() || is_blank(*it)) return "";
    if (!it->is_string()) throw BadKeyRequest("Dados inválidos: \"chave\" deve ser um texto.");
    return util::trim(it->get_ref<const std::string&>());
}

}  // namespace

Response _key_status(Request&) {
    // A failure to read the key is not answered here: it ends the request (see routes.h).
    return _json(Json{{"chave", !credentials::_groq_key().empty()}});
}

Response _save_key(Request& request) {
    std::string key;
    try {
        key = key_from_body(_ler_corpo(request));
        // An empty value stores nothing: the route cannot clear a key.
        if (!key.empty()) credentials::_groq_set(key);
    } catch (const std::exception& e) {
        // Belt and braces: whatever failed, its message goes back without the key in it.
        return _json(Json{{"error", util::without_secret(e.what(), key)}});
    }
    Json reply = Json::object();
    reply["ok"] = true;
    reply["chave"] = !key.empty();
    return _json(reply);
}

}  // namespace marloft::web_server
