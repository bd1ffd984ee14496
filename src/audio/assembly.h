// The split at pauses: speech blocks joined into clips between a minimum and a maximum length,
// closed once they reach a target length. Pure apart from the detection it calls; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

#include "audio/clip.h"
#include "audio/pause_detector.h"
#include "audio/speech.h"

namespace marloft::audio {

// Runs detectar_fala(path, min_pause, thresh) and hands the blocks to _montar_clips. Settings
// that the page sends as null arrive as nullopt. Errors of either propagate.
Clips dividir_por_silencio(const std::filesystem::path& path, std::optional<double> min_pause,
                           std::optional<double> min_dur, std::optional<double> max_dur,
                           bool keep_short, std::optional<double> thresh,
                           std::optional<double> target);

// dividir_por_silencio and the decoding of the same file in one ffmpeg run
// (detect_speech_and_decode): the same clips and audio as the two calls one after the other.
struct ClipsAndAudio {
    Clips clips;
    std::shared_ptr<const DecodedAudio> audio;
    Silences silences;                      // the detector's silences (the split at pauses only)
    std::optional<double> duration;         // the probed duration the clips were bounded by, if any
    std::optional<PauseFindings> findings;  // what the automatic detector found, when it ran
};
ClipsAndAudio split_at_pauses_and_decode(
    const std::filesystem::path& path, std::optional<double> min_pause,
    std::optional<double> min_dur, std::optional<double> max_dur, bool keep_short,
    std::optional<double> thresh, std::optional<double> target,
    std::uint64_t max_pcm_bytes = std::numeric_limits<std::uint64_t>::max(),
    const std::function<void(double)>& on_progress = {});

// The same with the silence level given as a SilenceLevel: an automatic one decodes the file
// and runs split_at_detected_pauses on it.
ClipsAndAudio split_at_pauses_and_decode(
    const std::filesystem::path& path, std::optional<double> min_pause,
    std::optional<double> min_dur, std::optional<double> max_dur, bool keep_short,
    const SilenceLevel& level, std::optional<double> target,
    std::uint64_t max_pcm_bytes = std::numeric_limits<std::uint64_t>::max(),
    const std::function<void(double)>& on_progress = {});

// The split at the pauses that the automatic detector finds (pause_detector.h) in audio already
// decoded: the blocks between them bounded by `duration`, a block longer than the maximum cut at
// its quietest point (cut_long_blocks), then joined by _montar_clips. `on_progress` receives the
// share measured. Throws AudioError for an absent pause and as _montar_clips does.
struct DetectedCut {
    Clips clips;
    Silences silences;
    PauseFindings findings;
};
DetectedCut split_at_detected_pauses(const DecodedAudio& audio, double duration,
                                     std::optional<double> min_pause, std::optional<double> min_dur,
                                     std::optional<double> max_dur, bool keep_short,
                                     std::optional<double> target,
                                     const std::function<void(double)>& on_progress = {});

// The longest clip _montar_clips makes, in milliseconds: max_dur when present and above 0,
// else the target when present, else 600 s.
Millis effective_max_ms(std::optional<double> max_dur, std::optional<double> target);

// Joins consecutive speech blocks into clips (empty text, time order).
//
// A setting is present when it is neither absent nor 0. In milliseconds, truncated:
//  - max_ms: max_dur when present and above 0; else target when present; else 600 s.
//  - min_ms: min_dur when present and above 0; else 0.
//  - target_ms: target when present; else max_dur as given (0 and negatives included); and when
//            max_dur is absent too, max_ms: a clip then aims at the longest length allowed.
// Blocks longer than max_ms are cut into pieces of max_ms; pieces are joined while the clip,
// pauses included, stays within max_ms, and the clip closes once a join reaches target_ms. A closed
// clip shorter than min_ms is merged into the clip before it when the merged span stays within
// max_dur as given; with max_dur absent, within max_ms, the limit the cutting and joining used.
// `keep_short` has no effect: short clips are always merged as above. It is still taken so that
// the processing settings' "keep_short", which the page sends, passes through unchanged.
//
// Throws AudioError when max_ms truncates to 0 and a block longer than 0 ms must be cut, or
// when a setting is not a finite number.
Clips _montar_clips(const SpeechBlocks& chunks, std::optional<double> min_dur,
                    std::optional<double> max_dur, bool keep_short, std::optional<double> target);

}  // namespace marloft::audio
