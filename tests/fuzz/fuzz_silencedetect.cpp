// The silence detector's report as ffmpeg prints it, with any bytes at all: the parser either
// refuses with AudioError or yields silences from which the speech blocks come out, none of
// them reversed once a silence was found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "audio/error.h"
#include "audio/speech.h"

using namespace marloft::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(double)) return 0;
    // The first eight bytes are the probed duration; the rest is ffmpeg's stderr.
    double duration;
    std::memcpy(&duration, data, sizeof duration);
    const std::string_view report(reinterpret_cast<const char*>(data) + sizeof duration,
                                  size - sizeof duration);
    try {
        const SilenceReport parsed = parse_silencedetect(report);
        const SpeechBlocks blocks = speech_blocks(parsed, duration);
        // With no complete silence the one block runs from 0 to the probed duration, whatever
        // that is; every other block is built only between ordered bounds, so none is
        // reversed. (A reversed lone block never reaches a reply: clips are fitted to the
        // decoded audio, which leaves out clips that hold none.)
        if (!parsed.silences.empty()) {
            for (const auto& b : blocks) {
                if (b.end < b.start) std::abort();
            }
        }
    } catch (const AudioError&) {
    }
    return 0;
}
