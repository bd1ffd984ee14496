// POST /api/exportar: the chosen clips of a session written into a folder, one file each or
// joined, with a subtitle file (SRT or WebVTT) beside them when asked and when the session has
// text: the session's cues in the recording's times and, beside a joined file, its own cues in
// the joined file's times. Runs on the
// request's thread as a job (jobs.h) that the client may watch and cancel, with a worker per
// core for separate files; the session is read without LOCK.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "audio/clip_audio.h"
#include "audio/cue_timing.h"
#include "audio/output_file.h"
#include "audio/srt.h"
#include "config/config.h"
#include "util/job.h"
#include "util/numbers.h"
#include "util/utf8.h"
#include "util/utf8_path.h"
#include "web_server/jobs.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

// Selection tolerance: the page sends back the times the processing reply gave it.
constexpr double kTolerance = 0.02;

// A separate export that a Cancel (no failure) or a failure stopped once some files were
// written whole, with their number.
struct PartlyWritten {
    std::size_t written;
    std::exception_ptr failure;
};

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

// One file of a separate export.
struct Target {
    const audio::Clip* clip;
    std::filesystem::path path;
};

// Writes the files as many at once as the machine has cores: each ffmpeg encoder is a process
// of its own, and alone one of them leaves the other cores idle. Files that share one name go
// to the same worker in the order asked, so that the last of them is the one that stays, as
// when they are written one after another. Every file is written whole or not at all
// (exportar replaces the destination only once the new file is complete). After a failure or
// a Cancel no new file is started; the failure of the earliest file in the order asked is the
// one reported, as PartlyWritten when files were written before it stopped the rest. Returns
// the number of files written.
std::size_t write_separately(const audio::DecodedAudio& audio, const std::vector<Target>& targets,
                             const std::string& format, const std::string& bitrate,
                             audio::Millis fade_ms, util::Job& job) {
    // Groups of indices that share a path, in the order of their first file.
    std::vector<std::vector<std::size_t>> groups;
    {
        std::map<std::filesystem::path, std::size_t> group_of;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const auto [it, fresh] = group_of.try_emplace(targets[i].path, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }
    std::atomic<std::size_t> next_group{0}, written{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;  // guards failure and failed_at
    std::exception_ptr failure;
    std::size_t failed_at = targets.size();

    const auto work = [&] {
        const util::JobScope scope(&job);
        for (std::size_t g; !stop && (g = next_group++) < groups.size();) {
            for (const std::size_t i : groups[g]) {
                try {
                    job.throw_if_cancelled();
                    audio::exportar(audio, *targets[i].clip, targets[i].path, format, bitrate,
                                    fade_ms);
                    job.set_stage_done(static_cast<double>(++written) /
                                       static_cast<double>(targets.size()));
                } catch (...) {
                    stop = true;
                    std::lock_guard lock(failure_mutex);
                    if (i < failed_at) {
                        failed_at = i;
                        failure = std::current_exception();
                    }
                    return;
                }
            }
        }
    };
    const std::size_t workers =
        std::min<std::size_t>(groups.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    if (failure) {
        // Whatever else a worker met, a Cancel is the answer once it came.
        if (job.cancelled()) throw PartlyWritten{written.load(), nullptr};
        if (written > 0) throw PartlyWritten{written.load(), failure};
        std::rethrow_exception(failure);
    }
    return written.load();
}

}  // namespace

namespace {

// What an export of a request body would write, decided before anything is written: the same
// reading serves the export and the question of which of its files already exist.
struct ExportPlan {
    std::shared_ptr<const Session> session;
    std::filesystem::path folder;
    std::string format, bitrate;
    audio::Millis fade_ms = 0;
    // Joined: the one file and the clips in it. Separate: one target per clip.
    std::optional<std::filesystem::path> joined;
    std::vector<audio::Clip> joined_clips;
    std::vector<Target> targets;
    // A subtitle file was asked for and the session has text to put in it; its extension,
    // "srt" or "vtt".
    bool srt = false;
    std::string subtitle_format;
};

// Either the reply that ends the request before any file (an expired session, nothing
// selected, no audio to join) or the plan. Throws for a body that cannot be read, as the export
// answers it. `make_folder`: create the folder as the export does; otherwise a missing folder
// is left missing.
struct PlanOrReply {
    std::optional<ExportPlan> plan;
    std::optional<Response> reply;
};
PlanOrReply plan_export(const Json& body, bool make_folder) {
    const Json* token = member(body, "token");
    const Json* pasta = member(body, "pasta");
    ExportPlan plan;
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
        while (!std::filesystem::exists(existing, ec) && existing.has_relative_path() &&
               existing.has_parent_path() && existing.parent_path() != existing)
            existing = existing.parent_path();
        if (std::filesystem::exists(existing, ec) && !std::filesystem::is_directory(existing, ec))
            destination_folder(pasta, "exports");
    }

    Json settings = value_or(body, "config", Json::object());
    if (is_blank(settings)) settings = Json::object();
    const auto setting = [&settings](std::string_view key) {
        return value_or(settings, key, config::default_of(config::DEFAULT_CONFIG(), key));
    };
    plan.format = text(setting("format"), "format");
    plan.bitrate = text(setting("bitrate"), "bitrate");
    const auto fade = optional_number(setting("fade"), "fade");
    if (!fade) throw std::invalid_argument("valor inválido para \"fade\": null");
    const std::string prefix = text(setting("prefix"), "prefix");
    plan.subtitle_format = text(setting("subtitle_format"), "subtitle_format");
    if (plan.subtitle_format != "srt" && plan.subtitle_format != "vtt")
        throw std::invalid_argument("formato de legenda desconhecido: \"" + plan.subtitle_format +
                                    "\" (use \"srt\" ou \"vtt\")");

    const std::vector<Pick> picks = select(session, member(body, "items"));
    if (picks.empty())
        return {std::nullopt, _json({{"error", "Selecione ao menos um trecho para exportar."}})};

    const Json* join = member(body, "join");
    if (join && !is_blank(*join)) {
        if (!session.audio)
            return {std::nullopt, _json({{"error", "Áudio indisponível para unir."}})};
        std::string name = trimmed_name(member(body, "joinName"), "joinName");
        if (name.empty()) name = prefix + "_unido";
        plan.joined = file_in(plan.folder, name + "." + plan.format);
        plan.joined_clips.reserve(picks.size());
        for (const auto& p : picks) plan.joined_clips.push_back(*p.clip);
    } else {
        // Clamped so that an absurd value cannot overflow the conversion; any fade is at most
        // half a clip.
        plan.fade_ms = static_cast<audio::Millis>(std::clamp(*fade, -1.0, 9.0e15));
        plan.targets.reserve(picks.size());
        for (std::size_t i = 0; i < picks.size(); ++i) {
            const std::string name =
                picks[i].name.empty() ? numbered(prefix, i + 1) : picks[i].name;
            plan.targets.push_back({picks[i].clip, file_in(plan.folder, name + "." + plan.format)});
        }
        if (!session.audio) throw std::runtime_error("áudio indisponível nesta sessão");
    }

    if (!is_blank(value_or(settings, "srt", nullptr)))
        for (const auto& c : session.clips) plan.srt = plan.srt || !c.text.empty();
    return {std::move(plan), std::nullopt};
}

// The joined file's subtitles: its own name with the subtitle extension, so that a player
// finds them beside it.
std::filesystem::path joined_subtitle_file(const ExportPlan& plan) {
    std::filesystem::path file = *plan.joined;
    return file.replace_extension(plan.subtitle_format);
}

// The place of the subtitles in the recording's times. Kept apart from the plan: a session name
// that makes no valid file name fails only once the audio files are written, as it always did.
// A joined file named as the recording takes that name for its own subtitles, and these go
// under "<name>_original".
std::filesystem::path srt_file(const ExportPlan& plan) {
    const std::string stem = name_stem(plan.session->nome);
    const std::filesystem::path file = file_in(plan.folder, stem + "." + plan.subtitle_format);
    if (plan.joined && file == joined_subtitle_file(plan))
        return file_in(plan.folder, stem + "_original." + plan.subtitle_format);
    return file;
}

void write_subtitles(const audio::Clips& cues, const std::filesystem::path& file,
                     const std::string& format) {
    if (format == "vtt")
        audio::escrever_vtt(cues, file);
    else
        audio::escrever_srt(cues, file);
}

// The session's cues in the joined file's times, each a gap before the next: the clips follow
// one another there without a pause, and the cue of one would otherwise run into the next.
audio::Clips joined_subtitles(const ExportPlan& plan) {
    const Session& session = *plan.session;
    const double gap = config::default_of(config::SUBTITLE_DEFAULTS(), "min_gap").get<double>();
    return audio::keep_gap(
        audio::joined_cues(session.clips, audio::joined_places(*session.audio, plan.joined_clips)),
        gap);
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
        audio::remove_stale_temp_files(plan.folder);

        std::size_t total = 0;
        const std::size_t asked = plan.joined ? 1 : plan.targets.size();
        job->begin_stage("exporting", 0, 1);
        try {
            if (plan.joined) {
                audio::exportar_formato(audio::juntar_trechos(*session.audio, plan.joined_clips),
                                        *plan.joined, plan.format, plan.bitrate);
                total = 1;
            } else {
                total = write_separately(*session.audio, plan.targets, plan.format, plan.bitrate,
                                         plan.fade_ms, job.job());
            }
            if (plan.srt) {
                write_subtitles(session.clips, srt_file(plan), plan.subtitle_format);
                if (plan.joined)
                    write_subtitles(joined_subtitles(plan), joined_subtitle_file(plan),
                                    plan.subtitle_format);
            }
        } catch (const PartlyWritten& partial) {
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
            // The SRT, after every audio file; a Cancel is answered below.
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
