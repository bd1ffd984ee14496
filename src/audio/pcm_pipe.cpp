// Decoded audio on an ffmpeg child's stdin. See pcm_pipe.h.
#include "audio/pcm_pipe.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "audio/audio_files.h"
#include "audio/error.h"

namespace marloft::audio {
namespace {

// Turns samples already in memory into ffmpeg input options and a source that is called repeatedly
// for the next bytes of stdin. Both input forms draw the samples from pcm_feeder, whose views
// point straight into the audio's own buffer; the WAV form only puts a header in front. The
// options and the source of a PcmInput belong together, since the options tell ffmpeg which form
// the bytes take.
static_assert(std::endian::native == std::endian::little,
              "samples are handed to ffmpeg as they lie in memory, as s16le");

// Blocks of PCM handed to ffmpeg's stdin: large, so that an hour takes few writes.
constexpr std::size_t kFeedBlock = 1 << 20;

}  // namespace

std::vector<std::string> pcm_input_arguments(const DecodedAudio& audio) {
    // Headerless PCM says nothing about itself, so format, rate and channels are given here,
    // before -i, because ffmpeg applies options to the input that follows them.
    return {"-f",  "s16le",
            "-ar", std::to_string(audio.sample_rate()),
            "-ac", std::to_string(audio.channels()),
            "-i",  "pipe:0"};
}

std::function<std::string_view()> pcm_feeder(const DecodedAudio& audio,
                                             std::function<void(double)> on_progress) {
    const auto& samples = audio.samples();
    const std::string_view bytes(reinterpret_cast<const char*>(samples.data()),
                                 samples.size() * sizeof(std::int16_t));
    // Shared so that the source stays copyable, as std::function requires.
    auto fed = std::make_shared<std::size_t>(0);
    // Copies of the source share one position: a copy carries on where the other stopped and does
    // not start over.
    return [bytes, fed, on_progress = std::move(on_progress)]() -> std::string_view {
        // `*fed` never passes the size, so the subtraction cannot wrap. 2,500,000 bytes go out as
        // 1,048,576, 1,048,576 and 402,848, then n is 0 and the view is empty.
        const std::size_t n = std::min(kFeedBlock, bytes.size() - *fed);
        const std::string_view block = bytes.substr(*fed, n);
        *fed += n;
        // Runs before the block is returned, so 1.0 is reported as the last block is handed out
        // and again on the empty call after it. Empty audio reports nothing, which avoids 0/0.
        if (on_progress && !bytes.empty())
            on_progress(static_cast<double>(*fed) / static_cast<double>(bytes.size()));
        return block;
    };
}

PcmInput pcm_wav_input(const DecodedAudio& audio, std::function<void(double)> on_progress) {
    std::string header;
    try {
        header = wav_header(audio.sample_rate(), audio.channels(),
                            audio.samples().size() * sizeof(std::int16_t));
    } catch (const AudioError&) {
        // `on_progress` has not been moved from yet when wav_header throws, so the raw form still
        // gets it.
        return {pcm_input_arguments(audio), pcm_feeder(audio, std::move(on_progress))};
    }
    auto samples = pcm_feeder(audio, std::move(on_progress));
    // On the heap, so that the view of the header stays valid when the source is copied or moved.
    auto pending_header = std::make_shared<std::string>(std::move(header));
    auto header_sent = std::make_shared<bool>(false);
    return {{"-f", "wav", "-max_size", std::to_string(kWavPacketBytes), "-i", "pipe:0"},
            [samples = std::move(samples), pending_header, header_sent]() -> std::string_view {
                // Header bytes are not counted in the progress.
                if (!*header_sent) {
                    *header_sent = true;
                    return *pending_header;
                }
                return samples();
            }};
}

}  // namespace marloft::audio
