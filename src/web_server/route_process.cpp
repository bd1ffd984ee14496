// POST /api/processar: upload, split in the chosen mode, decode once, 40-bar envelopes, and a
// new session. Runs on the request's thread; LOCK is taken only to store the session.
#include <functional>
#include <future>

#include "audio/assembly.h"
#include "audio/clip_audio.h"
#include "audio/fixed_split.h"
#include "audio/grouping.h"
#include "audio/transcription.h"
#include "config/config.h"
#include "credentials/key_store.h"
#include "web_server/error_log.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

constexpr int kBars = 40;

// The split of the chosen mode with its settings already read. Reading them (and, for the
// transcription mode, the stored key) before any child process starts means that a settings
// record that is not an object, a value of the wrong type or a missing key fails at once,
// instead of after a decode of the whole file started alongside.
struct SplitPlan {
    std::function<audio::Clips()> run;
    // Whether decoding may run beside the split. Only worth it when the split itself reads the
    // whole file (the silence detector) or waits on the network; never when it is bound to fail
    // before reading anything.
    bool overlap_decode = false;
};

SplitPlan plan_split(const Json& cfg, const std::filesystem::path& file) {
    const Json mode = value_or(cfg, "mode", nullptr);  // throws when cfg is not an object
    const auto setting = [&cfg](std::string_view key) {
        return value_or(cfg, key, config::default_of(config::DEFAULT_CONFIG(), key));
    };
    const auto number = [setting](std::string_view key) {
        return optional_number(setting(key), key);
    };
    const auto flag = [setting](std::string_view key) { return !is_blank(setting(key)); };

    if (mode == "whisper") {
        auto language =
            optional_text(value_or(cfg, "whisper_language", nullptr), "whisper_language");
        std::string key = credentials::_groq_key();
        // Without a key the client fails before touching the file or the network.
        const bool overlap = !key.empty();
        return {[&cfg, file, number, flag, language = std::move(language), key = std::move(key)] {
                    const auto sentences = audio::transcrever_groq(file, key, language);
                    // Read after the transcription, as the grouping needs them only then.
                    return audio::agrupar_trechos(sentences, number("target_duration"),
                                                  number("min_duration"), number("max_duration"),
                                                  flag("keep_short"));
                },
                overlap};
    }
    if (mode == "fixed") {
        // The fixed split only probes the duration, and a bad block length fails before that:
        // nothing to overlap.
        const auto target = number("target_duration");
        return {[file, target] { return audio::dividir_por_duracao(file, target); }, false};
    }
    const auto min_pause = number("min_pause");
    const auto min_dur = number("min_duration");
    const auto max_dur = number("max_duration");
    const bool keep_short = flag("keep_short");
    const auto thresh = number("silence_thresh");
    const auto target = number("target_duration");
    return {[=] {
                return audio::dividir_por_silencio(file, min_pause, min_dur, max_dur, keep_short,
                                                   thresh, target);
            },
            true};
}

Json reply(const std::string& token, const Session& session,
           const std::vector<std::vector<double>>& waveforms) {
    Json clips = Json::array();
    for (const auto& c : session.clips)
        clips.push_back(
            {{"start", c.start}, {"end", c.end}, {"duration", c.end - c.start}, {"text", c.text}});
    Json bars = Json::array();
    for (const auto& w : waveforms) bars.push_back(w);
    Json out;
    out["token"] = token;
    out["clips"] = std::move(clips);
    out["waveforms"] = std::move(bars);
    out["nome"] = session.nome;
    return out;
}

}  // namespace

Response _processar(Request& request) {
    Reception reception = _receber_arquivo(request);
    if (reception.reply) return *reception.reply;
    Upload& upload = *reception.upload;
    const std::filesystem::path file = upload.copy->path();

    try {
        const SplitPlan plan = plan_split(upload.cfg, file);
        // The split and the decoding both only read the temp copy: run them side by side on
        // the two cores. The split's failure is reported first, as if they had run one after
        // the other.
        std::future<std::shared_ptr<const audio::DecodedAudio>> decoding;
        if (plan.overlap_decode)
            decoding =
                std::async(std::launch::async, [&file] { return audio::audio_carregado(file); });
        audio::Clips clips;
        try {
            clips = plan.run();
        } catch (...) {
            if (decoding.valid()) decoding.wait();
            throw;
        }
        std::shared_ptr<const audio::DecodedAudio> decoded =
            decoding.valid() ? decoding.get() : audio::audio_carregado(file);

        std::vector<std::vector<double>> waveforms;
        waveforms.reserve(clips.size());
        for (const auto& c : clips) waveforms.push_back(audio::waveform(*decoded, c, kBars));

        Session session{std::move(decoded), std::move(clips), upload.nome};
        Json body = reply(upload.token, session, waveforms);
        upload.copy.reset();  // the temp copy goes before the session is published
        store_session(upload.token, std::move(session));
        return _json(body);
    } catch (const std::exception& e) {
        _log_erro_srv("PROCESSAR", e);
        const char* kind = failure_kind(e);
        return _json(error_reply("Falha no processamento: " + failure_message(e),
                                 kind ? kind : KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
