// POST /api/lista/ler?token=&nome=: a cut list file, sent as the body, read into clips of the
// session's audio (audio/cut_list_import.h). Nothing is stored: the page takes the clips to the
// edit route (POST /api/trechos), which checks them again and makes the new session, so that an
// import is one edit like any other. A file that cannot be read whole is refused whole, its bad
// lines named. Runs on the request's thread; the session is read without LOCK.
#include "audio/cut_file.h"
#include "audio/cut_list_import.h"
#include "web_server/query.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"

namespace marloft::web_server {
namespace {

const std::string kNotImported = "Lista não importada: ";

Response refused(const std::string& reason, int status = 200) {
    return _json(error_reply(kNotImported + reason, nullptr), status);
}

}  // namespace

Response _ler_lista(Request& request) {
    // A file past the limit is refused before a byte of it is read.
    if (body_length(request) > audio::kMaxListBytes)
        return refused("o arquivo tem mais de " + std::to_string(audio::kMaxListBytes >> 20) +
                           " MiB, grande demais para uma lista de trechos.",
                       413);
    const auto fields = parse_query(request.query);
    const auto token = fields.find("token");
    const auto session = token == fields.end() ? nullptr : find_session(token->second);
    if (!session)
        return _json(error_reply("Sessão expirada. Processe novamente.", KIND_SESSION_EXPIRED));
    if (!session->audio) return refused("esta sessão não tem áudio. Processe o arquivo novamente.");
    const auto name = fields.find("nome");
    try {
        const std::string text = _ler_corpo(request);
        const audio::ImportedList list =
            audio::read_cut_list(text, name == fields.end() ? "" : name->second,
                                 audio::audio_end_seconds(*session->audio));
        Json clips = Json::array();
        for (const audio::ImportedClip& c : list.clips) {
            Json item;
            item["start"] = c.start;
            item["end"] = c.end;
            item["nome"] = c.name;
            item["text"] = c.text;
            if (c.checked) item["marcado"] = *c.checked;
            item["linha"] = c.line;
            clips.push_back(std::move(item));
        }
        Json reply;
        reply["forma"] = audio::import_form_name(list.form);
        reply["trechos"] = std::move(clips);
        return _json(reply);
    } catch (const audio::ListRefused& e) {
        return refused(e.what());
    } catch (const std::exception& e) {
        return _json(error_reply(kNotImported + failure_message(e), KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
