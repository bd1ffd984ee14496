// The project routes: GET /api/projetos (the saved projects), POST /api/projeto (save one),
// GET /api/projeto?id= (read one), POST /api/projeto/apagar?id= (delete one),
// POST /api/projeto/procurar (the project of a chosen audio file), and
// POST /api/projeto/salvar_como / POST /api/projeto/abrir (a project file where the user chose),
// POST /api/projeto/escolher (the window's dialog for such a file), and
// POST /api/projeto/audio?id= (the audio of a saved project, found again and lent to the page).
// A project passes through as the page wrote it: its text is checked (project_format.h), stored
// and sent back byte for byte, never parsed into values here. Request threads.
#include <optional>
#include <string>

#include "project/project_audio.h"
#include "project/project_store.h"
#include "util/ascii.h"
#include "util/utf8.h"
#include "util/utf8_path.h"
#include "web_server/offered_files.h"
#include "web_server/query.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/server.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

const std::string kNotSaved = "Projeto não salvo: ";
const std::string kNotOpened = "Projeto não aberto: ";

Response failure(const std::string& message, int status = 200) {
    return _json(error_reply(message, KIND_FAILURE), status);
}

// A body that holds a project is read only when it can be one: a larger one is refused before
// a byte of it is read, as the other routes refuse bodies past their limit.
bool too_large_for_a_project(const Request& request) {
    return body_length(request) > project::kMaxProjectBytes;
}

Response too_large_reply() {
    return failure(kNotSaved + "o documento tem mais de " +
                       std::to_string(project::kMaxProjectBytes >> 20) + " MiB.",
                   413);
}

Json summary_json(const std::string& id, const project::Summary& s) {
    Json out;
    out["id"] = id;
    out["nome"] = s.name;
    out["caminho"] = s.path ? Json(*s.path) : Json(nullptr);
    out["tamanho"] = s.size;
    out["modificado"] = s.modified;
    out["duracao"] = s.duration ? Json(*s.duration) : Json(nullptr);
    out["impressao"] = s.fingerprint;
    out["trechos"] = s.clips;
    out["nomeados"] = s.named;
    out["legendas"] = s.cues;
    out["alterado"] = s.changed;
    return out;
}

Json summary_json(const std::optional<project::StoredProject>& p) {
    return p ? summary_json(p->id, p->summary) : Json(nullptr);
}

// {"<first>": <value>, "projeto": <text>, <more>...}: the project's own text inside the reply,
// as stored.
Response with_project(const std::string& first, const Json& value, const std::string& text,
                      const Json& more = Json::object()) {
    Response response;
    response.body = "{" + util::json_text(Json(first)) + ": " + util::json_text(value) +
                    ", \"projeto\": " + text;
    for (const auto& [key, member_value] : more.items())
        response.body += ", " + util::json_text(Json(key)) + ": " + util::json_text(member_value);
    response.body += "}";
    response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                        {"Content-Length", std::to_string(response.body.size())}};
    return response;
}

// The query's "id", checked like every token a client names; nullopt when it is not one.
std::optional<std::string> project_id(const Request& request) {
    const auto fields = parse_query(request.query);
    const auto it = fields.find("id");
    if (it == fields.end() || !project::valid_project_id(it->second)) return std::nullopt;
    return it->second;
}

Response bad_id_reply(const Request& request) {
    const auto fields = parse_query(request.query);
    const auto it = fields.find("id");
    const std::string given = it == fields.end() ? "" : util::to_valid_utf8(it->second);
    return failure("Id de projeto inválido: \"" + util::first_code_points(given, 80) +
                   "\". Um id tem de " + std::to_string(project::kMinFingerprint) + " a " +
                   std::to_string(project::kMaxFingerprint) +
                   " letras sem acento, algarismos, \"-\" ou \"_\".");
}

Response no_such_project() {
    return failure("Nenhum projeto salvo com esse id. Ele pode ter sido apagado.");
}

// The body as JSON, with the user's message when it is none.
Json small_body(Request& request) {
    try {
        return parse_json_body(_ler_corpo(request));
    } catch (const Json::parse_error&) {
        throw std::invalid_argument("o pedido não é um JSON válido.");
    }
}

// {"audio": {"token", "nome", "caminho"} or null, "motivo": text or null}: the project's audio
// found again and lent to the page as the window lends a file named on the command line, or why
// it was not found.
Json audio_reply(const project::Summary& summary,
                 const std::optional<std::filesystem::path>& project_file) {
    const project::AudioSearch search = project::find_project_audio(summary, project_file);
    Json out;
    if (!search.file) {
        out["audio"] = nullptr;
        out["motivo"] = search.why_not.empty() ? Json(nullptr) : Json(search.why_not);
        return out;
    }
    Json audio;
    audio["token"] = offer_file(*search.file);
    audio["nome"] = util::path_utf8(search.file->filename());
    audio["caminho"] = util::path_utf8(*search.file);
    out["audio"] = std::move(audio);
    out["motivo"] = nullptr;
    return out;
}

}  // namespace

Response _salvar_projeto(Request& request) {
    if (too_large_for_a_project(request)) return too_large_reply();
    try {
        const project::StoredProject saved = project::save_project(_ler_corpo(request));
        Json reply;
        reply["ok"] = true;
        reply["projeto"] = summary_json(saved.id, saved.summary);
        return _json(reply);
    } catch (const std::exception& e) {
        return failure(kNotSaved + failure_message(e));
    }
}

Response _projetos(Request&) {
    try {
        Json list = Json::array();
        for (const auto& p : project::list_projects())
            list.push_back(summary_json(p.id, p.summary));
        Json reply;
        reply["projetos"] = std::move(list);
        return _json(reply);
    } catch (const std::exception& e) {
        return failure("Não foi possível ler os projetos salvos: " + failure_message(e));
    }
}

Response _ler_projeto(Request& request) {
    const auto id = project_id(request);
    if (!id) return bad_id_reply(request);
    try {
        const auto text = project::read_stored_project(*id);
        if (!text) return no_such_project();
        return with_project("id", *id, *text);
    } catch (const project::Refused& e) {
        return failure(kNotOpened + "o projeto salvo está danificado: " + e.what());
    } catch (const std::exception& e) {
        return failure(kNotOpened + failure_message(e));
    }
}

Response _apagar_projeto(Request& request) {
    const auto id = project_id(request);
    if (!id) return bad_id_reply(request);
    try {
        if (!project::delete_project(*id)) return no_such_project();
        return _json({{"ok", true}});
    } catch (const std::exception& e) {
        return failure("Projeto não apagado: " + failure_message(e));
    }
}

Response _procurar_projeto(Request& request) {
    try {
        const Json body = small_body(request);
        const std::string fingerprint = text(value_or(body, "impressao", ""), "impressao");
        if (!project::valid_project_id(fingerprint))
            throw std::invalid_argument("a impressão digital (\"impressao\") deve ter de " +
                                        std::to_string(project::kMinFingerprint) + " a " +
                                        std::to_string(project::kMaxFingerprint) +
                                        " letras sem acento, algarismos, \"-\" ou \"_\".");
        const std::string name = text(value_or(body, "nome", ""), "nome");
        const std::optional<std::string> path =
            optional_text(value_or(body, "caminho", nullptr), "caminho");
        const project::Match match = project::find_project(fingerprint, name, path);
        Json reply;
        reply["projeto"] = summary_json(match.same);
        reply["mudou"] = summary_json(match.changed);
        return _json(reply);
    } catch (const std::exception& e) {
        return failure("Não foi possível procurar o projeto: " + failure_message(e));
    }
}

Response _salvar_projeto_como(Request& request) {
    if (too_large_for_a_project(request)) return too_large_reply();
    try {
        // Decoded as UTF-8, with what is ill-formed replaced.
        const auto fields = parse_query(request.query);
        const auto field = [&fields](const char* name) {
            const auto it = fields.find(name);
            return it == fields.end() ? std::optional<std::string>() : it->second;
        };
        const std::string text = _ler_corpo(request);
        // Checked before the folder is made, so that a text that is no project makes nothing.
        const project::Summary summary = project::read_project(text);
        const std::string_view extension = project::PROJECT_EXTENSION;
        const auto with_extension = [extension](std::string name) {
            if (!(name.size() > extension.size() &&
                  util::equals_ignoring_ascii_case(name.substr(name.size() - extension.size()),
                                                   extension)))
                name += extension;
            return name;
        };
        std::filesystem::path file;
        if (const auto chosen = field("arquivo"); chosen && !util::trim(*chosen).empty()) {
            // The whole path, as the window's save dialog gave it.
            file = util::utf8_path(with_extension(*chosen));
            if (!file.is_absolute())
                throw std::invalid_argument("o arquivo do projeto deve ter o caminho completo.");
        } else {
            const auto pasta_text = field("pasta");
            const Json pasta = pasta_text ? Json(*pasta_text) : Json(nullptr);
            const std::filesystem::path folder = destination_folder(&pasta, "projetos");
            std::string name = util::trim(field("nome").value_or(""));
            if (name.empty()) name = name_stem(summary.name);
            file = file_in(folder, with_extension(name));
        }
        project::write_project_file(file, text);
        Json reply;
        reply["ok"] = true;
        reply["arquivo"] = path_text(file);
        return _json(reply);
    } catch (const std::exception& e) {
        return failure(kNotSaved + failure_message(e));
    }
}

Response _abrir_projeto(Request& request) {
    try {
        const Json body = small_body(request);
        const Json given = value_or(body, "arquivo", nullptr);
        if (is_blank(given)) throw std::invalid_argument("escolha um arquivo de projeto.");
        const std::filesystem::path file = util::utf8_path(text(given, "arquivo"));
        try {
            const std::string project = project::read_project_file(file);
            return with_project("arquivo", path_text(file), project,
                                audio_reply(project::read_project(project), file));
        } catch (const project::Refused& e) {
            return failure(kNotOpened + "\"" + util::path_utf8(file) +
                           "\" não é um projeto do Marloft: " + e.what());
        }
    } catch (const std::exception& e) {
        return failure(kNotOpened + failure_message(e));
    }
}

Response _escolher_projeto(Request& request) {
    try {
        const auto fields = parse_query(request.query);
        const auto get = [&fields](const char* name) {
            const auto it = fields.find(name);
            return it == fields.end() ? std::string() : it->second;
        };
        const std::string mode = get("modo");
        if (mode != "salvar" && mode != "abrir")
            return failure("Escolha de projeto: o modo deve ser \"salvar\" ou \"abrir\".");
        const auto& choose = shell_callbacks().choose_project_file;
        if (!choose) return _json({{"arquivo", nullptr}});
        const std::optional<std::string> chosen = choose(mode == "salvar", get("nome"));
        return _json({{"arquivo", chosen ? Json(*chosen) : Json(nullptr)}});
    } catch (...) {
        return _json({{"arquivo", nullptr}});
    }
}

Response _audio_do_projeto(Request& request) {
    const auto id = project_id(request);
    if (!id) return bad_id_reply(request);
    try {
        const auto text = project::read_stored_project(*id);
        if (!text) return no_such_project();
        return _json(audio_reply(project::read_project(*text), std::nullopt));
    } catch (const project::Refused& e) {
        return failure(kNotOpened + "o projeto salvo está danificado: " + e.what());
    } catch (const std::exception& e) {
        return failure(kNotOpened + failure_message(e));
    }
}

}  // namespace marloft::web_server
