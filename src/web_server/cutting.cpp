// What the processing and a new cut share. See cutting.h.
#include "web_server/cutting.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/clip_audio.h"
#include "audio/cut_file.h"

namespace marloft::web_server {

util::Json findings_json(const audio::PauseFindings& f, std::size_t clips,
                         double duration_seconds) {
    // Whole tenths of a decibel: more would be noise in the figures.
    const auto tenths = [](double db) { return std::round(db * 10.0) / 10.0; };
    util::Json out;
    out["ruido_db"] = tenths(f.background_db);
    out["limiar_db"] = tenths(f.threshold_db);
    out["fala_db"] = tenths(f.speech_db);
    out["pausas"] = f.pauses;
    out["cortes_forcados"] = f.forced_cuts;
    out["fundo_variavel"] = f.varying_background;
    const auto reason = audio::unreliable_reason(f, static_cast<int>(clips), duration_seconds);
    out["aviso"] = reason ? util::Json(*reason) : util::Json(nullptr);
    return out;
}

std::vector<std::vector<double>> clip_envelopes(const audio::DecodedAudio& audio,
                                                const audio::Clips& clips) {
    util::Job* job = util::current_job();
    std::vector<std::vector<double>> waveforms;
    waveforms.reserve(clips.size());
    for (const auto& c : clips) {
        waveforms.push_back(audio::waveform(audio, c, kClipBars));
        if (job) job->set_stage_done(static_cast<double>(waveforms.size()) / clips.size());
    }
    // A Cancel that came while the envelopes were drawn still leaves no session.
    util::throw_if_cancelled();
    return waveforms;
}

util::Json cut_reply(const std::string& token, const Session& session,
                     const std::vector<std::vector<double>>& waveforms) {
    util::Json clips = util::Json::array();
    for (const auto& c : session.clips)
        clips.push_back(
            {{"start", c.start}, {"end", c.end}, {"duration", c.end - c.start}, {"text", c.text}});
    util::Json bars = util::Json::array();
    for (const auto& w : waveforms) bars.push_back(w);
    util::Json out;
    out["token"] = token;
    out["clips"] = std::move(clips);
    out["waveforms"] = std::move(bars);
    out["nome"] = session.nome;
    if (session.findings)
        out["deteccao"] = findings_json(*session.findings, session.clips.size(),
                                        audio::audio_end_seconds(*session.audio));
    return out;
}

}  // namespace marloft::web_server
