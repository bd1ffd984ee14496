// POST /api/legenda and POST /api/exportar_srt: subtitles only. The upload is probed, and only
// its audio is transcribed (long_transcription.h); the sentences are grouped into short cues,
// none past the maximum and each a gap before the next, within the reading limits the request
// asks for (audio/subtitle_cues.h), and kept as a session without audio; the cues are then
// written as an SRT or WebVTT file, replacing one of that name or, asked to keep both, beside it
// as "<name> (2)". POST /api/legenda/existentes: which of those files are there already, before
// anything is transcribed; POST /api/legenda/editada: cues the page kept (a project's) as a
// session of their own, to be written like any other. Runs on the request's thread, subtitle
// making as a job (jobs.h) that the client may watch and cancel; LOCK only to store and look up.
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "audio/clip_limits.h"
#include "audio/long_transcription.h"
#include "audio/readable_cues.h"
#include "audio/srt.h"
#include "audio/subtitle_cues.h"
#include "config/config.h"
#include "credentials/key_store.h"
#include "util/job.h"
#include "util/numbers.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "web_server/error_log.h"
#include "web_server/jobs.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {

namespace {

// The largest gap between cues a request may ask for, in seconds.
constexpr double kMaxGap = 1.0;
// A copy kept beside an existing file is "<name> (2)" up to this, as the page names the copies
// of exported clips.
constexpr int kMaxCopy = 99;

// A subtitle setting: its value, or the defaults table's when absent.
Json subtitle_setting(const Json& cfg, std::string_view key) {
    return value_or(cfg, key, config::default_of(config::SUBTITLE_DEFAULTS(), key));
}

// The reading limits a subtitle request asks for; an absent or null limit is none. A limit
// must be a positive number (the line and cue counts whole). The gap between cues is the
// table's when absent, none when null, else a number of seconds from 0 to kMaxGap.
audio::ReadingLimits reading_limits(const Json& cfg) {
    const auto positive = [&](std::string_view key) -> std::optional<double> {
        const auto value = optional_number(value_or(cfg, key, nullptr), key);
        if (value && !(*value > 0 && *value < 1e6))
            throw std::invalid_argument(std::string(key) + " deve ser um número positivo");
        return value;
    };
    const auto whole = [&](std::string_view key) -> std::optional<int> {
        const auto value = positive(key);
        if (!value) return std::nullopt;
        if (*value != std::floor(*value))
            throw std::invalid_argument(std::string(key) + " deve ser um número inteiro");
        return static_cast<int>(*value);
    };
    audio::ReadingLimits limits;
    limits.chars_per_line = whole("chars_per_line");
    limits.lines_per_cue = whole("lines_per_cue");
    limits.chars_per_second = positive("chars_per_second");
    const auto gap = optional_number(subtitle_setting(cfg, "min_gap"), "min_gap");
    if (gap && !(*gap >= 0 && *gap <= kMaxGap))
        throw std::invalid_argument("min_gap deve ser um número de 0 a " +
                                    util::format_general6(kMaxGap) + " (segundos)");
    limits.min_gap = gap.value_or(0.0);
    return limits;
}

// One line per line of the text, without blanks: an empty line would end a cue in the file.
std::string cue_text(const std::string& raw) {
    std::string out, line;
    const auto flush = [&] {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::size_t first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
        if (first < line.size()) {
            if (!out.empty()) out += '\n';
            out += line.substr(first);
        }
        line.clear();
    };
    for (const char c : util::to_valid_utf8(raw)) {
        if (c == '\n' || c == '\r')
            flush();
        else
            line.push_back(c);
    }
    flush();
    return out;
}

// The cues as the user edited them on the page: a list of {start, end, text} in time order,
// each inside its own times and none past the next one's start.
audio::Clips edited_cues(const Json& list) {
    if (!list.is_array()) throw std::invalid_argument("cues deve ser uma lista");
    if (list.size() > audio::kMaxClips)
        throw std::invalid_argument("legendas demais (o máximo é " +
                                    std::to_string(audio::kMaxClips) + ")");
    audio::Clips cues;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string which = "legenda " + std::to_string(i + 1);
        const Json& cue = list[i];
        if (!cue.is_object()) throw std::invalid_argument(which + ": não é um objeto");
        const Json* start = member(cue, "start");
        const Json* end = member(cue, "end");
        const Json* words = member(cue, "text");
        if (!start || !end || !start->is_number() || !end->is_number())
            throw std::invalid_argument(which + ": início e fim devem ser números");
        const double from = start->get<double>(), to = end->get<double>();
        if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || to <= from)
            throw std::invalid_argument(which + ": o fim deve vir depois do início");
        if (!cues.empty() && from < cues.back().end)
            throw std::invalid_argument(which + ": começa antes do fim da legenda anterior");
        cues.push_back(
            {from, to,
             words && words->is_string() ? cue_text(words->get<std::string>()) : std::string()});
    }
    return cues;
}

// "formato": "srt" when absent or null, else "srt" or "vtt".
std::string subtitle_extension(const Json& body) {
    const Json* format = member(body, "formato");
    const std::string extension = format && !format->is_null() ? text(*format, "formato") : "srt";
    if (extension != "srt" && extension != "vtt")
        throw std::invalid_argument("formato de legenda desconhecido: \"" + extension +
                                    "\" (use \"srt\" ou \"vtt\")");
    return extension;
}

std::string subtitle_name(const std::string& nome, const std::string& extension) {
    return name_stem(nome) + "_legenda." + extension;
}

bool file_exists(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

// `name` when no such file is in `folder`, else the first "<stem> (n).<ext>" that is free.
std::string free_name(const std::filesystem::path& folder, const std::string& name) {
    if (!file_exists(file_in(folder, name))) return name;
    const auto dot = name.rfind('.');
    const std::string stem = name.substr(0, dot), extension = name.substr(dot);
    for (int n = 2; n <= kMaxCopy; ++n) {
        const std::string copy = stem + " (" + std::to_string(n) + ")" + extension;
        if (!file_exists(file_in(folder, copy))) return copy;
    }
    throw std::runtime_error("não há um nome livre para guardar a cópia ao lado de \"" + name +
                             "\" (de \"" + stem + " (2)\" a \"" + stem + " (" +
                             std::to_string(kMaxCopy) + ")\" já existem).");
}

Json cues_json(const audio::Clips& cues) {
    Json list = Json::array();
    for (const auto& c : cues)
        list.push_back({{"start", c.start}, {"end", c.end}, {"text", c.text}});
    return list;
}

}  // namespace

Response _legenda(Request& request) {
    RequestJob job(request);
    // The transcription gives no share of its own: the stage alone moves the page's bar.
    job->begin_stage("receiving", 0, 0.5);
    Reception reception;
    try {
        reception = _receber_arquivo(request);
    } catch (const util::Cancelled&) {
        return cancelled_reply("Legenda cancelada.");
    } catch (const UploadRefused& e) {
        _log_erro_srv("LEGENDA", e);
        // Standing alone here, without a route prefix: it starts a sentence.
        std::string message = e.what();
        if (!message.empty() && message[0] >= 'a' && message[0] <= 'z') message[0] -= 'a' - 'A';
        return _json({{"error", message}});
    }
    if (reception.reply) return *reception.reply;
    Upload& upload = *reception.upload;

    audio::Clips cues;
    try {
        const Json& cfg = upload.cfg;
        const auto number = [&](std::string_view key) {
            return optional_number(subtitle_setting(cfg, key), key);
        };
        const auto language = optional_text(value_or(cfg, "language", nullptr), "language");
        // Every setting is read before the file goes anywhere, so that a bad one fails at once.
        const auto target = number("target_duration"), min_dur = number("min_duration"),
                   max_dur = number("max_duration");
        const audio::ReadingLimits limits = reading_limits(cfg);
        const std::string key = credentials::_groq_key();
        // A long file is transcribed in pieces; the bar moves with each.
        job->begin_stage("transcribing", 0.5, 1.0);
        auto sentences = audio::transcrever_arquivo(upload.copy->path(), key, language);
        cues =
            audio::subtitle_cues(sentences, target, min_dur, max_dur, limits, upload.copy->path());
    } catch (const util::Cancelled&) {
        return cancelled_reply("Legenda cancelada.");
    } catch (const std::exception& e) {
        _log_erro_srv("LEGENDA", e);
        return _json(error_reply(failure_message(e), failure_kind(e)));
    }
    upload.copy.reset();
    if (cues.empty()) return _json({{"error", "Nenhuma fala detectada pela transcrição."}});

    Json list = cues_json(cues);
    store_session(upload.token, Session{nullptr, std::move(cues), upload.nome, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt});
    Json reply;
    reply["token"] = upload.token;
    reply["nome"] = upload.nome;
    reply["cues"] = std::move(list);
    return _json(reply);
}

Response _exportar_srt(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        const Json* token = member(body, "token");
        const auto session = find_session(token ? *token : Json());
        if (!session) {
            return _json(
                error_reply("Sessão expirada. Gere a legenda novamente.", KIND_SESSION_EXPIRED));
        }
        const std::filesystem::path folder = destination_folder(member(body, "pasta"), "legendas");
        const std::string extension = subtitle_extension(body);
        const Json* edited = member(body, "cues");
        const audio::Clips cues =
            edited && !edited->is_null() ? edited_cues(*edited) : session->clips;
        const Json* keep = member(body, "manter");
        std::string name = subtitle_name(session->nome, extension);
        if (keep && !is_blank(*keep)) name = free_name(folder, name);
        if (extension == "vtt")
            audio::escrever_vtt(cues, file_in(folder, name));
        else
            audio::escrever_srt(cues, file_in(folder, name));
        Json reply;
        reply["ok"] = true;
        reply["pasta"] = path_text(folder);
        reply["arquivo"] = name;
        return _json(reply);
    } catch (const std::exception& e) {
        return _json(error_reply("Exportar: " + failure_message(e), KIND_FAILURE));
    }
}

Response _legenda_existentes(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        // Asked before the files are written, which makes the folder: a missing one holds none.
        const std::filesystem::path folder =
            destination_folder_path(member(body, "pasta"), "legendas");
        const std::string extension = subtitle_extension(body);
        const Json* names = member(body, "nomes");
        if (!names || !names->is_array()) throw std::invalid_argument("nomes deve ser uma lista");
        if (names->size() > audio::kMaxClips)
            throw std::invalid_argument("nomes demais (o máximo é " +
                                        std::to_string(audio::kMaxClips) + ")");
        Json files = Json::array(), found = Json::array();
        for (const Json& nome : *names) {
            const std::string name = subtitle_name(text(nome, "nomes"), extension);
            files.push_back(name);
            if (file_exists(file_in(folder, name))) found.push_back(name);
        }
        Json reply;
        reply["arquivos"] = std::move(files);
        reply["existentes"] = std::move(found);
        return _json(reply);
    } catch (const std::exception& e) {
        return _json(error_reply("Exportar: " + failure_message(e), KIND_FAILURE));
    }
}

Response _legenda_editada(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        const Json* nome = member(body, "nome");
        std::string name = nome && !is_blank(*nome) ? util::trim(text(*nome, "nome")) : "";
        if (name.empty()) name = "audio";
        const Json* list = member(body, "cues");
        audio::Clips cues = edited_cues(list ? *list : Json());
        if (cues.empty()) throw std::invalid_argument("a lista de legendas está vazia");
        const std::string token = util::uuid4_hex();
        Json reply;
        reply["token"] = token;
        reply["nome"] = name;
        reply["cues"] = cues_json(cues);
        store_session(token, Session{nullptr, std::move(cues), name, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt});
        return _json(reply);
    } catch (const std::exception& e) {
        return _json(error_reply("Legendas inválidas: " + failure_message(e), KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
