// POST /api/exportar: the chosen clips of a session written into a folder, one file each or
// joined (with a chapter a clip), with a subtitle file (SRT or WebVTT) beside them when asked
// and when the session has text: the session's cues in the recording's times and, beside a
// joined file, its own cues in the joined file's times; POST /api/existentes: which of those
// files exist already. Runs on the request's thread as a job (jobs.h) that the client may watch
// and cancel, with a worker per core for separate files (audio/clip_export.h); the session is
// read without LOCK.
#include <exception>
#include <set>

#include "audio/clip_export.h"
#include "audio/srt.h"
#include "config/config.h"
#include "util/atomic_file.h"
#include "util/job.h"
#include "util/utf8_path.h"
#include "web_server/export_plan.h"
#include "web_server/jobs.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/settings.h"

namespace marloft::web_server {
namespace {

void write_subtitles(const audio::Clips& cues, const std::filesystem::path& file,
                     const std::string& format) {
    if (format == "vtt")
        audio::escrever_vtt(cues, file);
    else
        audio::escrever_srt(cues, file);
}

// The session's cues in the joined file's times, each the subtitles' default gap before the
// next.
audio::Clips joined_subtitles(const ExportPlan& plan) {
    const double gap = config::default_of(config::SUBTITLE_DEFAULTS(), "min_gap").get<double>();
    return audio::joined_subtitles(*plan.session->audio, plan.clips, plan.session->clips, gap);
}

// The reply to a failure after `written` of the `asked` audio files were written whole: the
// folder holds those, and nothing of the file that failed.
Response failed_after(const std::exception& e, std::size_t written, std::size_t asked) {
    std::string message = "exportar: " + failure_message(e);
    if (written > 0) {
        message += message.ends_with('.') ? " " : ". ";
        message += "Arquivos gravados inteiros antes da falha: " + std::to_string(written) +
                   " de " + std::to_string(asked) + ".";
    }
    return _json(error_reply(message, KIND_FAILURE));
}

}  // namespace

Response _exportar(Request& request) {
    RequestJob job(request);
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        PlanOrReply planned = plan_export(body, true);
        if (planned.reply) return *planned.reply;
        const ExportPlan& plan = *planned.plan;
        const Session& session = *plan.session;
        // What an export of an earlier run left when the program was killed mid-write.
        util::remove_stale_temp_files(plan.folder);

        std::size_t total = 0;
        const std::size_t asked = plan.joined ? 1 : plan.targets.size();
        job->begin_stage("exporting", 0, 1);
        try {
            if (plan.joined) {
                audio::export_joined(*session.audio, plan.clips, plan.names, *plan.joined,
                                     plan.settings);
                total = 1;
            } else {
                total =
                    audio::write_separately(*session.audio, plan.targets, plan.settings, job.job());
            }
            if (plan.srt) {
                write_subtitles(session.clips, srt_file(plan), plan.subtitle_format);
                if (plan.joined)
                    write_subtitles(joined_subtitles(plan), joined_subtitle_file(plan),
                                    plan.subtitle_format);
            }
        } catch (const audio::PartlyWritten& partial) {
            if (!partial.failure) {
                return cancelled_reply("Exportação cancelada: " + std::to_string(partial.written) +
                                           " de " + std::to_string(asked) +
                                           " arquivos foram gravados inteiros.",
                                       {{"total", partial.written}});
            }
            try {
                std::rethrow_exception(partial.failure);
            } catch (const std::exception& e) {
                return failed_after(e, partial.written, asked);
            }
        } catch (const std::exception& e) {
            // The subtitles, after every audio file; a Cancel is answered below.
            if (total > 0 && !dynamic_cast<const util::Cancelled*>(&e))
                return failed_after(e, total, asked);
            throw;
        }
        Json reply;
        reply["ok"] = true;
        reply["pasta"] = path_text(plan.folder);
        reply["total"] = total;
        return _json(reply);
    } catch (const util::Cancelled&) {
        return cancelled_reply("Exportação cancelada.", {{"total", 0}});
    } catch (const std::exception& e) {
        return _json(error_reply("exportar: " + failure_message(e), KIND_FAILURE));
    }
}

Response _existentes(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        PlanOrReply planned = plan_export(body, false);
        if (planned.reply) return *planned.reply;
        const ExportPlan& plan = *planned.plan;
        std::vector<std::filesystem::path> files;
        if (plan.joined) files.push_back(*plan.joined);
        for (const auto& t : plan.targets) files.push_back(t.path);
        if (plan.srt) files.push_back(srt_file(plan));
        if (plan.srt && plan.joined) files.push_back(joined_subtitle_file(plan));
        Json names = Json::array();
        std::set<std::filesystem::path> seen;
        for (const auto& f : files) {
            std::error_code ec;
            // A name written twice by the export is listed once.
            if (std::filesystem::exists(f, ec) && seen.insert(f).second)
                names.push_back(util::path_utf8(f.filename()));
        }
        Json reply;
        reply["existentes"] = std::move(names);
        return _json(reply);
    } catch (const std::exception& e) {
        return _json(error_reply("exportar: " + failure_message(e), KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
