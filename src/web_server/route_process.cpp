// POST /api/processar: upload, probe (what is not audio stops here), split in the chosen mode,
// decode once, 40-bar envelopes, and a new session; a file whose header promises more audio
// than could be read is cut as read, with a warning in the reply. Runs on the request's thread
// as a job (jobs.h) that the client may watch and cancel; LOCK is taken only to store the
// session.
#include <cmath>
#include <functional>
#include <future>

#include "audio/assembly.h"
#include "audio/clip_audio.h"
#include "audio/clip_limits.h"
#include "audio/fixed_split.h"
#include "audio/grouping.h"
#include "audio/long_transcription.h"
#include "audio/media_probe.h"
#include "audio/transcription.h"
#include "config/config.h"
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

// The split of the chosen mode with its settings already read, and how it gets the decoded
// audio. Reading the settings (and, for the transcription mode, the stored key) before any
// child process starts means that a settings record that is not an object, a value of the
// wrong type or a missing key fails at once, instead of after a decode of the whole file.
struct Split {
    audio::ClipsAndAudio cut;
    std::optional<audio::Clips> sentences;    // the transcription mode's
    std::optional<audio::Silences> silences;  // the split at pauses'
};
struct SplitPlan {
    // The clips and the decoded audio of the probed file, reporting through the calling
    // thread's job.
    std::function<Split(util::Job&, const audio::MediaProbe&)> run;
};

// The decoding of the whole file as one stage of the job; `probed`, the file's duration when
// known, lets a long file be decoded in two parts at once.
std::shared_ptr<const audio::DecodedAudio> decode_stage(
    const std::filesystem::path& file, util::Job& job, double from,
    std::optional<double> probed = std::nullopt) {
    job.begin_stage("decoding", from, kDecodedAt);
    return audio::audio_carregado(
        file, session_budget(), [&job](double share) { job.set_stage_done(share); }, probed);
}

SplitPlan plan_split(const Json& cfg, const std::filesystem::path& file) {
    const Json mode = value_or(cfg, "mode", nullptr);  // throws when cfg is not an object
    const auto number = [&cfg](std::string_view key) { return cut_number(cfg, key); };
    const auto flag = [&cfg](std::string_view key) { return cut_flag(cfg, key); };

    if (mode == "whisper") {
        auto language =
            optional_text(value_or(cfg, "whisper_language", nullptr), "whisper_language");
        std::string key = credentials::_groq_key();
        // Without a key nothing is worth probing, decoding or sending.
        if (key.empty()) throw audio::AudioError(audio::GROQ_MSG_NO_KEY, audio::ErrorKind::key);
        return {[file, number, flag, language = std::move(language), key = std::move(key)](
                    util::Job& job, const audio::MediaProbe& probe) -> Split {
            job.begin_stage("transcribing", kReceivedAt, kDecodedAt);
            // The transcription waits on the network: the decoding runs beside it, for the
            // same job. The transcription's failure is reported first, as if they had run one
            // after the other.
            std::future<std::shared_ptr<const audio::DecodedAudio>> decoding =
                std::async(std::launch::async, [&file, &job] {
                    const util::JobScope scope(&job);
                    return audio::audio_carregado(file, session_budget());
                });
            audio::Clips clips;
            audio::Clips sentences;
            try {
                sentences = audio::transcrever_arquivo(file, probe, key, language);
                // Read after the transcription, as the grouping needs them only then.
                clips = audio::agrupar_trechos(sentences, number("target_duration"),
                                               number("min_duration"), number("max_duration"),
                                               flag("keep_short"));
                // A split asking for more clips than any reply should hold stops here, before
                // the decoding that it would otherwise wait for.
                audio::check_clip_count(clips.size());
            } catch (...) {
                decoding.wait();
                throw;
            }
            job.begin_stage("decoding", kReceivedAt, kDecodedAt);
            return {{std::move(clips), decoding.get(), {}, std::nullopt, std::nullopt},
                    std::move(sentences),
                    std::nullopt};
        }};
    }
    if (mode == "fixed") {
        // The fixed split needs only the duration, which the probe of the upload gives; a bad
        // block length fails before that probe; then one decode.
        const auto target = number("target_duration");
        audio::fixed_blocks(0, target);
        return {[file, target](util::Job& job, const audio::MediaProbe& probe) -> Split {
            job.begin_stage("analysing", kReceivedAt, kReceivedAt);
            double probed = 0;
            audio::Clips clips;
            if (probe.duration) {
                probed = *probe.duration;
                clips = audio::fixed_blocks(audio::seconds_to_ms(probed), target);
            } else {
                // The probe's own failure to say, as the split reports it.
                clips = audio::dividir_por_duracao(file, target, &probed);
            }
            // Too many clips stop here, before the decoding.
            audio::check_clip_count(clips.size());
            return {{std::move(clips),
                     decode_stage(file, job, kReceivedAt, probed),
                     {},
                     probed,
                     std::nullopt},
                    std::nullopt,
                    std::nullopt};
        }};
    }
    const auto min_pause = number("min_pause");
    const auto min_dur = number("min_duration");
    const auto max_dur = number("max_duration");
    const bool keep_short = flag("keep_short");
    const audio::SilenceLevel level = cut_silence_level(cfg);
    const auto target = number("target_duration");
    return {[=](util::Job& job, const audio::MediaProbe&) -> Split {
        // The silence detector watches the decode itself: the file is decoded once.
        job.begin_stage("decoding", kReceivedAt, kDecodedAt);
        audio::ClipsAndAudio cut = audio::split_at_pauses_and_decode(
            file, min_pause, min_dur, max_dur, keep_short, level, target, session_budget(),
            [&job](double share) { job.set_stage_done(share); });
        std::optional<audio::Silences> silences = std::move(cut.silences);
        return {std::move(cut), std::nullopt, std::move(silences)};
    }};
}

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
        const SplitPlan plan = plan_split(upload.cfg, file);
        // Read before the split runs, so that a bad value fails at once.
        const double padding = cut_padding(upload.cfg);
        // A text, an image or a document stops here with its own message, whatever the mode.
        const audio::MediaProbe probe = audio::probe_media(file);
        Split split = plan.run(job.job(), probe);
        // The modes that know their clips before the decode has stopped there already; the
        // split at pauses knows them only with the audio.
        audio::check_clip_count(split.cut.clips.size());
        const audio::DecodedAudio& decoded = *split.cut.audio;
        audio::Clips clips = pad_clips(audio::fit_to_audio(split.cut.clips, decoded), padding,
                                       audio_end_seconds(decoded));

        job->begin_stage("drawing", kDecodedAt, 1.0);
        const auto waveforms = clip_envelopes(decoded, clips);

        Session session{std::move(split.cut.audio), std::move(clips),          upload.nome,
                        std::move(split.sentences), std::move(split.silences), split.cut.duration,
                        split.cut.findings};
        Json body = cut_reply(upload.token, session, waveforms);
        const double read = static_cast<double>(decoded.frames()) / decoded.sample_rate();
        if (const auto warning = audio::incomplete_file_warning(probe, read)) {
            // Whole milliseconds: more would be noise in the figures.
            const auto ms = [](double seconds) { return std::round(seconds * 1000.0) / 1000.0; };
            body["arquivo_incompleto"] = {{"duracao_indicada", ms(*probe.duration)},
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
