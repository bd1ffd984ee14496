// The transcription service's reply body, as a broken or hostile server could send it: the
// reader either refuses with AudioError or yields clips whose texts are valid UTF-8 and carry
// no white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio/error.h"
#include "audio/transcription.h"
#include "util/utf8.h"

using namespace marloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& clip : audio::detail::clips_from_reply(body)) {
            if (!util::is_valid_utf8(clip.text)) std::abort();
            if (util::trim(clip.text) != clip.text) std::abort();
        }
    } catch (const audio::AudioError&) {
    }
    return 0;
}
