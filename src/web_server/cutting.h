// What the replies of a cut share between the processing of an upload and a new cut of a stored
// session: the clips' 40-bar envelopes, what the automatic detector found, and the reply that
// carries them. Pure or read-only apart from the job's progress; any request thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/clip.h"
#include "audio/decoded_audio.h"
#include "audio/pause_detector.h"
#include "audio/speech.h"
#include "util/job.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::web_server {

// Bars of each clip's envelope in a reply.
inline constexpr int kClipBars = 40;

// What the automatic detector found, as a reply carries it: {"ruido_db", "limiar_db", "fala_db",
// "pausas", "cortes_forcados", "fundo_variavel", "aviso"}; "aviso" is null when the result looks
// sound, else why it may not be and what to try.
util::Json findings_json(const audio::PauseFindings& findings, std::size_t clips,
                         double duration_seconds);

// The kClipBars-bar envelope of every clip, reporting the share drawn to the calling thread's
// job as the current stage's progress. A cancelled job throws util::Cancelled.
std::vector<std::vector<double>> clip_envelopes(const audio::DecodedAudio& audio,
                                                const audio::Clips& clips);

// The reply of a cut: {"token", "clips": [{"start", "end", "duration", "text"}...],
// "waveforms", "nome"}, members in that order, then "deteccao" (findings_json) when the
// automatic detector made the cut.
util::Json cut_reply(const std::string& token, const Session& session,
                     const std::vector<std::vector<double>>& waveforms);

}  // namespace marloft::web_server
