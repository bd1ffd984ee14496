// POST /api/lista: a cut list of the chosen clips written into a folder, in one of the forms of
// audio/cut_lists.h. The body is an export's (export_plan.h) with "lista" naming the form; the
// list names the clips as that export would write them, and its CUE sheet and chapters place
// them in the joined file that export would make. Runs on the request's thread; the session is
// read without LOCK.
#include <stdexcept>

#include "audio/clip_export.h"
#include "audio/cut_lists.h"
#include "util/atomic_file.h"
#include "web_server/export_plan.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {

Response _lista(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        // The form first: a body that asks for none fails before any folder is made.
        const Json* form_value = member(body, "lista");
        const std::string form_name =
            form_value && !form_value->is_null() ? text(*form_value, "lista") : "";
        const auto form = audio::list_form(form_name);
        if (!form)
            throw std::invalid_argument("formato de lista desconhecido: \"" + form_name +
                                        "\" (use csv, rotulos, cue, capitulos ou json)");
        PlanOrReply planned = plan_export(body, true);
        if (planned.reply) return *planned.reply;
        const ExportPlan& plan = *planned.plan;
        const Session& session = *plan.session;
        if (!session.audio) throw std::runtime_error("áudio indisponível nesta sessão");
        // What an export of an earlier run left when the program was killed mid-write.
        util::remove_stale_temp_files(plan.folder);

        const audio::CutList list =
            audio::cut_list(*session.audio, plan.clips, plan.names, session.nome, plan.joined_file,
                            plan.settings.format);
        const std::string text = audio::list_text(*form, list, audio::NATIVE_LINE_BREAK);
        const std::string name =
            audio::list_file_name(*form, name_stem(session.nome), name_stem(plan.joined_file));
        audio::write_text_file(file_in(plan.folder, name), text);
        Json reply;
        reply["ok"] = true;
        reply["pasta"] = path_text(plan.folder);
        reply["arquivo"] = name;
        reply["total"] = plan.clips.size();
        return _json(reply);
    } catch (const std::exception& e) {
        return _json(error_reply("lista: " + failure_message(e), KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
