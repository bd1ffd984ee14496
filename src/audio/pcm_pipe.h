// Handing decoded audio to an ffmpeg child as raw PCM on its stdin, so that work on a session's
// audio (encoding, silence detection, the compact form for transcription) never needs the
// uploaded file again. Any thread; the feeder belongs to the child it feeds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoded_audio.h"

namespace marloft::audio {

// The input options that make ffmpeg read `audio` from its stdin: raw 16-bit little-endian
// samples at the audio's rate and channel count ("-f s16le -ar R -ac C -i pipe:0").
std::vector<std::string> pcm_input_arguments(const DecodedAudio& audio);

// A stdin source (util::ChildProcess::stdin_source) that hands over the audio's samples in large
// blocks, then an empty view. `on_progress`, when given, receives the share handed over so far.
// `audio` must outlive the source.
std::function<std::string_view()> pcm_feeder(const DecodedAudio& audio,
                                             std::function<void(double)> on_progress = {});

}  // namespace marloft::audio
