// Which requests the transport serves, and on which share of its serving threads: decided on the
// server thread from a whole head alone, before the request costs a thread. A request that fails
// the Host, Origin, Sec-Fetch-Site or key checks (access.h) is answered at once and never served.
// The others go to one of three lanes, each with serving threads of its own, so that clients
// without the key can fill only the lane of requests that need none, and a page with many
// uploads under way can still read their progress and cancel them. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "web_server/http.h"

namespace marloft::web_server {

enum class Lane {
    keyed,    // requests that carry the key (or, for a preview, the access cookie)
    control,  // the same for GET /api/progresso and POST /api/cancelar: quick, and never
              // behind a full lane of uploads
    open,     // requests that need no key and carry none: the page's static files
};
inline constexpr int LANE_COUNT = 3;

struct Admission {
    // Set: the request is answered with this and closed, unserved.
    std::optional<Response> refusal;
    Lane lane = Lane::open;
};

// The transport's decision for `request` on the service at `port`, whose key and access-cookie
// value are `key` and `cookie_key`.
Admission admit(const Request& request, int port, std::string_view key,
                std::string_view cookie_key);

}  // namespace marloft::web_server
