// POST /api/processar: upload, probe (what is not audio stops here), split in the chosen mode,
// decode once (audio/cut_file.h), 40-bar envelopes, and a new session; a file whose header
// promises more audio than could be read is cut as read, with a warning in the reply. Runs on
// the request's thread as a job (jobs.h) that the client may watch and cancel; LOCK is taken
// only to store the session.
#include <cmath>

#include "audio/cut_file.h"
#include "audio/media_probe.h"
#include "config/cut_settings_record.h"
#include "credentials/key_store.h"
#include "util/job.h"
#include "web_server/cutting.h"
#include "web_server/error_log.h"
#include "web_server/jobs.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

// Where each stage of a processing job lies in its whole, for the page's bar: the upload and
// the envelopes are quick beside reading the file.
constexpr double kReceivedAt = 0.10;
constexpr double kDecodedAt = 0.97;

}  // namespace

Response _processar(Request& request) {
    RequestJob job(request);
    job->begin_stage("receiving", 0, kReceivedAt);
    Reception reception;
    try {
        reception = _receber_arquivo(request);
    } catch (const util::Cancelled&) {
        return cancelled_reply("Processamento cancelado.");
    } catch (const UploadRefused& e) {
        _log_erro_srv("PROCESSAR", e);
        return _json({{"error", "Falha no processamento: " + std::string(e.what())}});
    }
    if (reception.reply) return *reception.reply;
    Upload& upload = *reception.upload;
    const std::filesystem::path file = upload.copy->path();

    try {
        // The settings (and, for the transcription mode, the stored key) are read before any
        // child process starts: a settings record that is not an object, a value of the wrong
        // type or a missing key fails at once, instead of after a decode of the whole file.
        const audio::CutSettings settings = config::read_cut_settings(upload.cfg);
        const std::string key =
            settings.mode == audio::CutMode::transcription ? credentials::_groq_key() : "";
        audio::FileCut cut = audio::cut_file(file, settings, key, session_budget(), job.job(),
                                             kReceivedAt, kDecodedAt);
        const audio::DecodedAudio& decoded = *cut.audio;
        audio::Clips& clips = cut.clips;

        job->begin_stage("drawing", kDecodedAt, 1.0);
        const auto waveforms = clip_envelopes(decoded, clips);

        Session session{
            std::move(cut.audio),    std::move(clips),    upload.nome, std::move(cut.sentences),
            std::move(cut.silences), cut.probed_duration, cut.findings};
        Json body = cut_reply(upload.token, session, waveforms);
        const double read = static_cast<double>(decoded.frames()) / decoded.sample_rate();
        if (const auto warning = audio::incomplete_file_warning(cut.probe, read)) {
            // Whole milliseconds: more would be noise in the figures.
            const auto ms = [](double seconds) { return std::round(seconds * 1000.0) / 1000.0; };
            body["arquivo_incompleto"] = {{"duracao_indicada", ms(*cut.probe.duration)},
                                          {"duracao_lida", ms(read)},
                                          {"aviso", *warning}};
        }
        upload.copy.reset();  // the temp copy goes before the session is published
        store_session(upload.token, std::move(session));
        return _json(body);
    } catch (const util::Cancelled&) {
        return cancelled_reply("Processamento cancelado.");
    } catch (const std::exception& e) {
        _log_erro_srv("PROCESSAR", e);
        return _json(failure_reply("Falha no processamento: ", e));
    }
}

}  // namespace marloft::web_server
