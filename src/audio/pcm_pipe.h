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

// The same samples as a WAV stream that ffmpeg reads in packets of kWavPacketBytes: its raw PCM
// reader hands on 1024 frames at a time, and through an hour of stereo audio those 155,000 trips
// down its pipeline cost about as much as the work done on them. The header comes first, then
// the samples as pcm_feeder hands them over. Audio too long for a WAV header takes the raw form.
// `audio` must outlive the feeder.
struct PcmInput {
    std::vector<std::string> arguments;  // the input options, ending with "-i pipe:0"
    std::function<std::string_view()> feeder;
};
inline constexpr int kWavPacketBytes = 1 << 16;
PcmInput pcm_wav_input(const DecodedAudio& audio, std::function<void(double)> on_progress = {});

}  // namespace marloft::audio
