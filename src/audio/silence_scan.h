// Silence detection on decoded audio in memory, without a child process: the rule of ffmpeg's
// silencedetect filter (the one that speech.h runs) applied to 16-bit PCM, giving the report that
// the filter gives on the same samples, number for number. Re-cutting a session's audio at new
// settings then costs one pass over its samples instead of piping them through ffmpeg. Pure; any
// thread.
//
// The filter, on 16-bit input: a sample is silent when it lies strictly between -noise and
// +noise, noise being the level's amplitude times 32767 and truncated to an integer; the samples
// of all channels are counted one after another, so a silence is a run of silent samples in any
// channel at least `min_pause` long (in frames, rounded, times the channel count). It starts at
// the frame after the one whose sample completed that count, less the minimum; it ends at the
// frame of the first sound after it, or at the end of the audio. Times are printed as "%.6g"
// seconds, which the report keeps.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/decoded_audio.h"
#include "audio/speech.h"

namespace marloft::audio {

// The filter's two settings as it reads them from silencedetect_filter(thresh, min_pause), for
// audio at `sample_rate`.
struct SilenceRule {
    std::int16_t noise = 0;       // samples strictly between -noise and +noise are silent
    std::int64_t min_frames = 0;  // the shortest silence, in frames
};

// The rule, or nothing when the settings are ones whose reading by ffmpeg this program does not
// follow (a level above 0 dB, a pause that is negative, not a finite number, or printed with an
// exponent): those are left to the filter itself.
std::optional<SilenceRule> silence_rule(double thresh, double min_pause, int sample_rate);

// What silencedetect reports on `audio` with `rule`: every silence closed (one reaching the end of
// the audio ends there), none left open.
SilenceReport scan_silences(const DecodedAudio& audio, const SilenceRule& rule);

}  // namespace marloft::audio
