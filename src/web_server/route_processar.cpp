// POST /api/processar: upload, split in the chosen mode, decode once, 40-bar envelopes, and a
// new session. Runs on the request's thread; LOCK is taken only to store the session.
#include <future>

#include "audio/assembly.h"
#include "audio/clip_audio.h"
#include "audio/fixed_split.h"
#include "audio/grouping.h"
#include "audio/transcription.h"
#include "web_server/error_log.h"
#include "web_server/key_store.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

constexpr int kBars = 40;

audio::Clips split(const Json& cfg, const std::filesystem::path& file) {
    const Json mode = value_or(cfg, "mode", nullptr);
    const auto number = [&](std::string_view key, Json fallback) {
        return optional_number(value_or(cfg, key, std::move(fallback)), key);
    };
    const auto flag = [&](std::string_view key) { return !is_blank(value_or(cfg, key, false)); };

    if (mode == "whisper") {
        const auto language = optional_text(value_or(cfg, "whisper_language", nullptr),
                                            "whisper_language");
        auto sentences = audio::transcrever_groq(file, _groq_key(), language);
        return audio::agrupar_trechos(sentences, number("target_duration", 60),
                                      number("min_duration", 4), number("max_duration", 600),
                                      flag("keep_short"));
    }
    if (mode == "fixed") return audio::dividir_por_duracao(file, number("target_duration", 60.0));
    return audio::dividir_por_silencio(file, number("min_pause", 0.5), number("min_duration", 4.0),
                                       number("max_duration", 600.0), flag("keep_short"),
                                       number("silence_thresh", nullptr),
                                       number("target_duration", 60.0));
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
        // The split (ffmpeg's silence detector, ffprobe or the network) and the decoding both
        // read only the temp copy: run them side by side on the two cores. The split's failure
        // is reported first, as if they had run one after the other.
        auto decoding = std::async(std::launch::async, [&] { return audio::audio_carregado(file); });
        audio::Clips clips;
        try {
            clips = split(upload.cfg, file);
        } catch (...) {
            decoding.wait();
            throw;
        }
        std::shared_ptr<const audio::DecodedAudio> decoded = decoding.get();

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
        return _json({{"error", "Falha no processamento: " + failure_message(e)}});
    }
}

}  // namespace marloft::web_server
