// The request head as a peer may send it: the scanner that finds its end, fed in pieces of
// the sizes the input itself chooses, must agree with a scan of the whole, and the parser must
// take whatever the scanner hands it. The split of the target keeps every byte before the
// fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web_server/request_head.h"

using namespace marloft::web_server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size, as a network delivers a head in arbitrary reads.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    HeadScanner whole;
    const auto whole_end = whole.feed(bytes);

    HeadScanner pieces;
    std::optional<std::size_t> end;
    for (std::size_t have = 0; have < bytes.size() && !end;) {
        have = std::min(bytes.size(), have + piece);
        end = pieces.feed(bytes.substr(0, have));
    }
    if (end != whole_end) std::abort();
    if (!end) return 0;
    if (*end > bytes.size()) std::abort();

    const auto request = parse_head(bytes.substr(0, *end));
    if (!request) return 0;
    const auto split = split_target(request->target);
    if (split.path != request->path || split.query != request->query) std::abort();
    const std::string_view before_fragment =
        std::string_view(request->target).substr(0, request->target.find('#'));
    const std::string joined = split.query.empty() && before_fragment.find('?') == std::string::npos
                                   ? split.path
                                   : split.path + "?" + split.query;
    if (joined != before_fragment) std::abort();
    return 0;
}
