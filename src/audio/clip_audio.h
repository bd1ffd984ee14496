// The engine's operations on a clip of decoded audio: the clip's envelope for the page's bars, the
// clip's export with fades, and the helpers of the joined export. Any thread; they only read the
// decoded audio, so many may share one value without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/clip.h"
#include "audio/cut_lists.h"
#include "audio/decoded_audio.h"
#include "audio/millis.h"

namespace marloft::audio {

// The span of `audio` that a clip covers: start raised to 0, end lowered to the audio's length.
// The end may lie at or before the start.
// Throws AudioError for a clip time that is not finite (seconds_to_ms).
struct ClipSpan {
    Millis start_ms;
    Millis end_ms;
};
ClipSpan clip_bounds(const DecodedAudio& audio, const Clip& clip);

// The clips as the decoded audio can play them. The decoded audio is the truth about a file's
// length: a header may claim more than the file holds (a truncated or lying file), and the
// splits take their times from the header, a transcription or the detector. A clip that ends
// past the audio ends where the audio ends; a negative start becomes 0; a clip whose span holds
// no frame of audio (it starts at or past the end, or lasts less than a millisecond) is left out,
// since it could be neither played nor exported. Order and texts are kept.
Clips fit_to_audio(const Clips& clips, const DecodedAudio& audio);

// `bins` bars from 0.0 to 1.0: the peak of each equal run of the clip's samples over 32768,
// capped at 1.0. A clip outside the audio gives bars of 0.0. Fewer than one bar gives none.
std::vector<double> waveform(const DecodedAudio& audio, const Clip& clip, int bins = 60);

// Writes the clip to `destination` and returns `destination`: MP3 at `bitrate` when `fmt` is
// exactly "mp3", WAV for any other `fmt`, encoded through the converter path as the last
// configuring call left it. Fades of min(fade_ms, half the clip's length) at both ends when fade_ms
// > 0. Throws AudioError "Trecho inválido." for a clip whose span holds nothing, AudioError when
// fade_ms is absent, and the writers' errors (audio_files.h).
std::filesystem::path exportar(const DecodedAudio& audio, const Clip& clip,
                               const std::filesystem::path& destination, const std::string& fmt,
                               const std::string& bitrate, std::optional<Millis> fade_ms);

// The joined export: each clip's span, its bounds truncated to milliseconds but not clamped
// (slicing cuts them to the audio that exists), one after another without fades or gaps.
// Throws std::invalid_argument for an empty list, AudioError for a time that is not finite.
DecodedAudio juntar_trechos(const DecodedAudio& audio, const std::vector<Clip>& clips);

// Where each clip lies in juntar_trechos(audio, clips): the frame of the joined audio where it
// starts and the frame after its last, by the same spans the join copies, and the frame of
// `audio` where that span begins.
struct JoinedSpan {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t source_from = 0;
};
std::vector<JoinedSpan> joined_frames(const DecodedAudio& audio, const std::vector<Clip>& clips);

// Cues timed against the source (of `sample_rate` frames a second) as they fall in the joined
// audio that `spans` lay out: for each span in order, the part of every cue with text that
// overlaps it by a millisecond or more, cut to the span and moved to where the span lies in the
// joined audio. A cue across two clips appears in both. Exact to the frame, so that the cues
// start where the chapters and the cut lists place the clips.
Clips joined_cues(const Clips& cues, const std::vector<JoinedSpan>& spans, int sample_rate);

// Writes audio in the named format through the converter path (write_in_format), with
// `chapters` in the file where its format holds them.
void exportar_formato(const DecodedAudio& audio, const std::filesystem::path& destination,
                      const std::string& fmt, const std::string& bitrate,
                      const std::vector<Chapter>& chapters = {});

}  // namespace marloft::audio
