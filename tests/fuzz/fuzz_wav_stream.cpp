// ffmpeg's WAV stream and its description of the input, as a hostile file could shape them:
// the reader, fed both in pieces of the sizes the input chooses, either refuses with AudioError
// or yields audio of whole frames within its bound, and never holds more than the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/error.h"
#include "audio/wav_stream.h"

using namespace marloft::audio;

namespace {
// Small enough that a stated length past it is refused rather than reserved.
constexpr std::uint64_t kBound = 16 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the piece size; the text up to the first 0xFF byte is stderr, the
    // rest the stream on stdout.
    const std::size_t piece = 1 + data[0] % 97;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = rest.find('\xff');
    const std::string_view description = rest.substr(0, cut);
    const std::string_view stream = cut == std::string_view::npos ? "" : rest.substr(cut + 1);

    WavStreamReader reader(kBound);
    try {
        std::size_t d = 0, s = 0;
        while (d < description.size() || s < stream.size()) {
            if (d < description.size()) {
                reader.watch(description.substr(d, piece));
                d += piece;
            }
            if (s < stream.size()) {
                reader.feed(stream.substr(s, piece));
                s += piece;
            }
        }
        const DecodedAudio audio = reader.finish();
        if (audio.channels() <= 0 || audio.sample_rate() <= 0) std::abort();
        if (audio.samples().size() % static_cast<std::size_t>(audio.channels()) != 0) std::abort();
        if (audio.samples().size() * 2 > kBound) std::abort();
        if (audio.room() * 2 > kBound + 2 * piece) std::abort();
    } catch (const AudioError&) {
    }
    return 0;
}
