// What cutting a session's audio into clips shares between the processing of an upload and a
// new cut of a stored session: the reading of a settings record ("cfg"), the padding around the
// clips, their 40-bar envelopes and the reply that carries them. Pure or read-only apart from the
// job's progress; any request thread.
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
// The largest padding a settings record may ask for, in seconds.
inline constexpr double kMaxPadding = 2.0;
// The levels a numeric "silence_thresh" may take, in dB. At -200 dB only digital silence counts
// as silence in every sample format (the smallest step of 32-bit audio is -186 dB), and at 40 dB
// every sample does, even float audio a hundred times past full scale: a value beyond either
// means nothing more, and one far beyond (1e308) makes a filter that ffmpeg cannot read.
inline constexpr double kMinSilenceDb = -200.0;
inline constexpr double kMaxSilenceDb = 40.0;
// The shortest pause a settings record may ask for, from 1 ms (shorter than any pause of speech,
// and ffmpeg cannot read a shorter one as the filter's text gives it) to an hour (a longer one
// would cut nothing, and past a million seconds the filter cannot be made).
inline constexpr double kMinMinPause = 0.001;
inline constexpr double kMaxMinPause = 3600.0;

// A key of a settings record: its value, or the defaults table's (config.h) when absent.
// Throws std::invalid_argument when `cfg` is not an object.
util::Json cut_setting(const util::Json& cfg, std::string_view key);
// The same read as a number (settings.h's optional_number) or as a flag (not blank).
std::optional<double> cut_number(const util::Json& cfg, std::string_view key);
bool cut_flag(const util::Json& cfg, std::string_view key);

// "silence_thresh": the text "auto" asks for the automatic detector; a number from kMinSilenceDb
// to kMaxSilenceDb is a level in dB used as given, and null (or an absent key) the detection's
// own fallback level. Any other value throws std::invalid_argument, as for the other settings.
audio::SilenceLevel cut_silence_level(const util::Json& cfg);

// "min_pause" in seconds (its default when absent; null gives nothing, which the detection
// refuses). Throws std::invalid_argument, as for the other numbers, for a value that is not a
// number or lies outside kMinMinPause to kMaxMinPause.
std::optional<double> cut_min_pause(const util::Json& cfg);

// What the automatic detector found, as a reply carries it: {"ruido_db", "limiar_db", "fala_db",
// "pausas", "cortes_forcados", "fundo_variavel", "aviso"}; "aviso" is null when the result looks
// sound, else why it may not be and what to try.
util::Json findings_json(const audio::PauseFindings& findings, std::size_t clips,
                         double duration_seconds);

// "padding" in seconds: 0 when absent, null or 0. Throws std::invalid_argument, as for the other
// numbers, for a value that is not a number or lies outside 0 to kMaxPadding.
double cut_padding(const util::Json& cfg);

// Each clip's start moved earlier and its end later by up to `padding` seconds, never before 0
// or past `audio_end`, and never into a neighbour in the list: where the gap between two clips
// is shorter than twice the padding, each side takes half of it (both meet at its middle).
// Clips that touch or overlap their neighbour do not move on that side. Order and texts kept.
audio::Clips pad_clips(const audio::Clips& clips, double padding, double audio_end);

// The audio's end as the clips see it: its length in whole milliseconds, rounded up.
double audio_end_seconds(const audio::DecodedAudio& audio);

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
