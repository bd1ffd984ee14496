// Query strings and percent escapes as any client may send them: whatever the bytes, the
// decoded names and values are valid UTF-8, and decoding never reads past the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/utf8.h"
#include "web_server/query.h"

using namespace marloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = web_server::percent_decode(text);
    if (!util::is_valid_utf8(decoded)) std::abort();
    for (const auto& [name, value] : web_server::parse_query(text)) {
        if (!util::is_valid_utf8(name) || !util::is_valid_utf8(value) || value.empty()) {
            std::abort();
        }
    }
    return 0;
}
