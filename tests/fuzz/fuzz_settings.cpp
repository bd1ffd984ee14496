// A settings record as the page (or anyone) may send it: read with the nesting limit, then
// through the settings readers the routes use, and written back as text. Refusals are the
// readers' own exceptions; anything else (a crash, a stack overflow on deep nesting, a leak)
// is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "util/json_text.h"
#include "util/json_values.h"
#include "web_server/settings.h"

using namespace marloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    util::Json cfg;
    try {
        cfg = util::parse_json(text);
    } catch (const util::JsonTooDeep&) {
        if (!util::json_nesting_exceeds(text)) std::abort();
        return 0;
    } catch (const util::Json::exception&) {
        return 0;
    }
    util::json_text(cfg);  // walks the whole value
    for (const std::string_view key :
         {"mode", "target_duration", "min_duration", "max_duration", "min_pause", "silence_thresh",
          "keep_short", "whisper_language", "formato", "pasta"}) {
        try {
            const util::Json value = web_server::value_or(cfg, key, nullptr);
            util::is_blank(value);
            web_server::optional_number(value, key);
        } catch (const std::invalid_argument&) {
        }
        try {
            web_server::optional_text(web_server::value_or(cfg, key, nullptr), key);
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
