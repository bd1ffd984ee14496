// POST /api/exportar: the chosen clips of a session written into a folder, one file each or
// joined, with an SRT beside them when asked and when the session has text. Runs on the
// request's thread; the session is read without LOCK.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "audio/clip_audio.h"
#include "audio/srt.h"
#include "config/config.h"
#include "util/numbers.h"
#include "util/utf8.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

// Selection tolerance: the page sends back the times the processing reply gave it.
constexpr double kTolerance = 0.02;

struct Pick {
    const audio::Clip* clip;
    std::string name;
};

// An item's "start"/"end": a number, or text holding one; absent gives -1.
double item_time(const Json& item, std::string_view key) {
    const Json* v = member(item, key);
    if (!v) return -1.0;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_string()) {
        const std::string t = util::trim(v->get_ref<const std::string&>());
        if (auto d = util::parse_double(t)) return *d;
    }
    throw std::invalid_argument("valor inválido para \"" + std::string(key) +
                                "\": " + util::json_text(*v));
}

// "nome" / "joinName": trimmed text; blank (also white space alone) gives "".
std::string trimmed_name(const Json* v, std::string_view key) {
    if (!v || is_blank(*v)) return {};
    return util::trim(text(*v, key));
}

std::vector<Pick> select(const Session& session, const Json* items) {
    std::vector<Pick> picks;
    if (!items || is_blank(*items)) {
        for (const auto& c : session.clips) picks.push_back({&c, {}});
        return picks;
    }
    if (!items->is_array()) throw std::invalid_argument("\"items\" não é uma lista");
    for (const Json& item : *items) {
        if (!item.is_object()) throw std::invalid_argument("item de \"items\" não é um objeto");
        const double start = item_time(item, "start");
        const double end = item_time(item, "end");
        for (const auto& c : session.clips) {
            if (std::fabs(c.start - start) < kTolerance && std::fabs(c.end - end) < kTolerance) {
                // The name matters only for an item that selects a clip; a dropped item's name
                // is never read.
                picks.push_back({&c, trimmed_name(member(item, "nome"), "nome")});
                break;
            }
        }
    }
    return picks;
}

std::string numbered(const std::string& prefix, std::size_t i) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03zu", i);
    return prefix + "_" + digits;
}

}  // namespace

Response _exportar(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        const Json* token = member(body, "token");
        const Json* pasta = member(body, "pasta");
        const auto session = find_session(token ? *token : Json());
        if (!session) {
            return _json(error_reply("Sessão expirada. Processe novamente.", KIND_SESSION_EXPIRED));
        }

        const std::filesystem::path folder = destination_folder(pasta, "exports");

        Json settings = value_or(body, "config", Json::object());
        if (is_blank(settings)) settings = Json::object();
        const auto setting = [&settings](std::string_view key) {
            return value_or(settings, key, config::default_of(config::DEFAULT_CONFIG(), key));
        };
        const std::string format = text(setting("format"), "format");
        const std::string bitrate = text(setting("bitrate"), "bitrate");
        const auto fade = optional_number(setting("fade"), "fade");
        if (!fade) throw std::invalid_argument("valor inválido para \"fade\": null");
        const std::string prefix = text(setting("prefix"), "prefix");

        const std::vector<Pick> picks = select(*session, member(body, "items"));
        if (picks.empty()) return _json({{"error", "Selecione ao menos um trecho para exportar."}});

        std::size_t total = 0;
        const Json* join = member(body, "join");
        if (join && !is_blank(*join)) {
            if (!session->audio) return _json({{"error", "Áudio indisponível para unir."}});
            std::string name = trimmed_name(member(body, "joinName"), "joinName");
            if (name.empty()) name = prefix + "_unido";
            const auto target = file_in(folder, name + "." + format);
            std::vector<audio::Clip> clips;
            clips.reserve(picks.size());
            for (const auto& p : picks) clips.push_back(*p.clip);
            audio::exportar_formato(audio::juntar_trechos(*session->audio, clips), target, format,
                                    bitrate);
            total = 1;
        } else {
            // Clamped so that an absurd value cannot overflow the conversion; any fade is at most
            // half a clip.
            const auto fade_ms = static_cast<audio::Millis>(std::clamp(*fade, -1.0, 9.0e15));
            for (std::size_t i = 0; i < picks.size(); ++i) {
                const std::string name =
                    picks[i].name.empty() ? numbered(prefix, i + 1) : picks[i].name;
                const auto target = file_in(folder, name + "." + format);
                if (!session->audio) throw std::runtime_error("áudio indisponível nesta sessão");
                audio::exportar(*session->audio, *picks[i].clip, target, format, bitrate, fade_ms);
                ++total;
            }
        }

        const Json srt = value_or(settings, "srt", nullptr);
        if (!is_blank(srt)) {
            bool any_text = false;
            for (const auto& c : session->clips) any_text = any_text || !c.text.empty();
            if (any_text)
                audio::escrever_srt(session->clips,
                                    file_in(folder, name_stem(session->nome) + ".srt"));
        }
        Json reply;
        reply["ok"] = true;
        reply["pasta"] = path_text(folder);
        reply["total"] = total;
        return _json(reply);
    } catch (const std::exception& e) {
        return _json(error_reply("exportar: " + failure_message(e), KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
