// Cutting one file into clips in the mode of its settings: the probe of the file (what is not
// audio stops there), the split (at pauses, into fixed blocks or by transcription) with the file
// decoded once, the clips fitted to the decoded audio and padded. What the processing route and the
// command line share, so that the same settings give them the same clips. Any thread; several cuts
// may run at once, each for its own job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/clip.h"
#include "audio/cut_settings.h"
#include "audio/decoded_audio.h"
#include "audio/media_probe.h"
#include "audio/pause_detector.h"
#include "audio/speech.h"
#include "util/job.h"

namespace marloft::audio {

struct FileCut {
    Clips clips;
    std::shared_ptr<const DecodedAudio> audio;
    std::optional<Clips> sentences;         // the transcription mode's
    std::optional<Silences> silences;       // the split at pauses'
    std::optional<double> probed_duration;  // the duration the clips were bounded by, if any
    std::optional<PauseFindings> findings;  // what the automatic detector found, when it ran
    MediaProbe probe;  // of the file, before anything else ran on it (incomplete_file_warning)
};

// Cuts `file` as `settings` say, reporting to `job` in stages laid between the shares `from`
// and `to` of the whole job ("transcribing", "analysing", "decoding"). `groq_key` is the
// transcription mode's key (unused by the other modes); the decode runs beside the
// transcription, which waits on the network, and only the file's audio is sent
// (long_transcription.h). The decoded PCM may take at most `max_pcm_bytes`. Throws AudioError:
// before any child process, for an empty key in the transcription mode and a bad block length
// in the fixed one; then the probe's refusals (media_probe.h), whatever the mode; then what the
// splits and the decode refuse, kTooManyClips included (before the decode where the mode knows
// its clips first). Throws util::Cancelled when the job is.
FileCut cut_file(const std::filesystem::path& file, const CutSettings& settings,
                 const std::string& groq_key, std::uint64_t max_pcm_bytes, util::Job& job,
                 double from, double to);

// Each clip's start moved earlier and its end later by up to `padding` seconds, never before 0
// or past `audio_end`, and never into a neighbour in the list: where the gap between two clips
// is shorter than twice the padding, each side takes half of it (both meet at its middle).
// Clips that touch or overlap their neighbour do not move on that side. Order and texts kept.
Clips pad_clips(const Clips& clips, double padding, double audio_end);

// The audio's end as the clips see it: its length in whole milliseconds, rounded up.
double audio_end_seconds(const DecodedAudio& audio);

}  // namespace marloft::audio
