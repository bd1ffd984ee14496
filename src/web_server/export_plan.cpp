// Reading an export body. See export_plan.h.
#include "web_server/export_plan.h"

#include <cmath>
#include <stdexcept>

#include "config/config.h"
#include "config/cut_settings_record.h"
#include "util/numbers.h"
#include "util/utf8.h"
#include "web_server/route_support.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

// Selection tolerance: the page sends back the times the processing reply gave it.
constexpr double kTolerance = 0.02;

// `clip` points into the session's own clip list, so a pick is usable only while the session is
// held. An empty name means the item gave none, and plan_export then numbers it.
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
        // Text that does not parse falls through to the throw below, so it is never taken for an
        // absent time.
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

// Without a selection, every clip is picked in session order. With one, picks follow the order of
// the items, an item listed twice is picked twice, and an item that matches no clip is dropped
// without an error.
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
            // Both ends must differ by less than the tolerance: an item 1.50 to 3.00 picks a clip
            // 1.51 to 2.99, but not one 1.51 to 3.03. The first clip that matches wins.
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

}  // namespace

PlanOrReply plan_export(const Json& body, bool make_folder) {
    const Json* token = member(body, "token");
    const Json* pasta = member(body, "pasta");
    ExportPlan plan;
    // The plan shares ownership of the session, which keeps the clip pointers in the picks and
    // targets valid for as long as the plan lives.
    plan.session = find_session(token ? *token : Json());
    if (!plan.session) {
        return {std::nullopt,
                _json(error_reply("Sessão expirada. Processe novamente.", KIND_SESSION_EXPIRED))};
    }
    const Session& session = *plan.session;

    if (make_folder) {
        plan.folder = destination_folder(pasta, "exports");
    } else {
        plan.folder = destination_folder_path(pasta, "exports");
        // A folder that the export could not make fails here as it would there: the nearest
        // part of the path that exists is not a folder. Making the folder then stops at that
        // part, before creating anything, with the export's own error.
        std::filesystem::path existing = plan.folder;
        std::error_code ec;
        // For /a/b/c where /a is a plain file, the walk passes c and b and stops at /a. The
        // conditions on the parent end the loop at a root or at a relative path's first part.
        while (!std::filesystem::exists(existing, ec) && existing.has_relative_path() &&
               existing.has_parent_path() && existing.parent_path() != existing)
            existing = existing.parent_path();
        if (std::filesystem::exists(existing, ec) && !std::filesystem::is_directory(existing, ec))
            destination_folder(pasta, "exports");
    }

    Json settings = value_or(body, "config", Json::object());
    if (is_blank(settings)) settings = Json::object();
    plan.settings = config::read_export_settings(settings);
    // Both references look into `plan`, so they must not be used once it is moved into the reply.
    const std::string& prefix = plan.settings.prefix;
    const std::string& format = plan.settings.format;
    plan.subtitle_format =
        text(value_or(settings, "subtitle_format",
                      config::default_of(config::DEFAULT_CONFIG(), "subtitle_format")),
             "subtitle_format");
    // Checked even when no subtitles are asked for: an unknown format fails the whole request.
    if (plan.subtitle_format != "srt" && plan.subtitle_format != "vtt")
        throw std::invalid_argument("formato de legenda desconhecido: \"" + plan.subtitle_format +
                                    "\" (use \"srt\" ou \"vtt\")");

    const std::vector<Pick> picks = select(session, member(body, "items"));
    if (picks.empty())
        return {std::nullopt, _json({{"error", "Selecione ao menos um trecho para exportar."}})};

    plan.clips.reserve(picks.size());
    plan.names.reserve(picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i) {
        plan.clips.push_back(*picks[i].clip);
        // The number is the clip's place among all picks, not a count of unnamed ones: with three
        // picks and only the second named, the others get 1 and 3.
        plan.names.push_back(picks[i].name.empty() ? audio::numbered_name(prefix, i + 1)
                                                   : picks[i].name);
    }
    const Json* join = member(body, "join");
    const bool joining = join && !is_blank(*join);
    // A name that is no text fails only an export that joins, which uses it.
    const Json* join_name_value = member(body, "joinName");
    std::string join_name = joining || (join_name_value && join_name_value->is_string())
                                ? trimmed_name(join_name_value, "joinName")
                                : "";
    if (join_name.empty()) join_name = audio::joined_name(prefix);
    plan.joined_file = join_name + "." + format;

    if (joining) {
        // A join without audio is answered with a reply, while separate files without audio throw,
        // and only after all their target paths have been built.
        if (!session.audio)
            return {std::nullopt, _json({{"error", "Áudio indisponível para unir."}})};
        plan.joined = file_in(plan.folder, plan.joined_file);
    } else {
        plan.targets.reserve(picks.size());
        for (std::size_t i = 0; i < picks.size(); ++i)
            plan.targets.push_back(
                {picks[i].clip, file_in(plan.folder, plan.names[i] + "." + format)});
        if (!session.audio) throw std::runtime_error("áudio indisponível nesta sessão");
    }

    // Looks at every clip of the session, not only the chosen ones, because these subtitles cover
    // the whole recording.
    if (!is_blank(value_or(settings, "srt", nullptr)))
        for (const auto& c : session.clips) plan.srt = plan.srt || !c.text.empty();
    return {std::move(plan), std::nullopt};
}

std::filesystem::path joined_subtitle_file(const ExportPlan& plan) {
    // Needs a joined plan, since `joined` is read unchecked. Only the last extension is replaced:
    // "aula.1.wav" gives "aula.1.srt".
    std::filesystem::path file = *plan.joined;
    return file.replace_extension(plan.subtitle_format);
}

std::filesystem::path srt_file(const ExportPlan& plan) {
    const std::string stem = name_stem(plan.session->nome);
    const std::filesystem::path file = file_in(plan.folder, stem + "." + plan.subtitle_format);
    // With stem "aula" and joined file "aula.wav", both subtitle files would be "aula.srt", so the
    // recording's becomes "aula_original.srt".
    if (plan.joined && file == joined_subtitle_file(plan))
        return file_in(plan.folder, stem + "_original." + plan.subtitle_format);
    return file;
}

}  // namespace marloft::web_server
