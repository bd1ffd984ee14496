// A list file as a user may choose one, of any kind: read with each file name the import knows
// and with and without the audio's length. A refusal is the reader's own exception; a list it
// takes must hold what a session may: clips in time order that do not overlap, each lasting,
// inside the audio. Anything else (a crash, a read out of bounds, a leak) is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "audio/cut_list_import.h"

using namespace marloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the name and whether the audio's length is known.
    static constexpr std::string_view kNames[] = {"l.csv",  "l.txt", "l.srt", "l.vtt",
                                                  "l.json", "l.cue", "l",     "l.marloft"};
    const std::string_view name = kNames[data[0] % 8];
    const std::optional<double> audio_end =
        data[0] & 8 ? std::optional<double>(60.0) : std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const audio::ImportedList list = audio::read_cut_list(text, name, audio_end);
        if (list.clips.empty()) std::abort();
        for (std::size_t i = 0; i < list.clips.size(); ++i) {
            const audio::ImportedClip& c = list.clips[i];
            if (!std::isfinite(c.start) || !std::isfinite(c.end) || c.start < 0 || c.end <= c.start)
                std::abort();
            if (audio_end && c.end > *audio_end + 0.001) std::abort();
            if (i > 0 && c.start < list.clips[i - 1].end) std::abort();
            if (c.line == 0) std::abort();
        }
    } catch (const audio::ListRefused& e) {
        if (e.problems().empty()) std::abort();
    }
    return 0;
}
