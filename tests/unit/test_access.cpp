// Which Host and Origin headers the service accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web_server/access.h"

namespace marloft::web_server {
namespace {

// Builds requests holding nothing but headers and runs them through host_allowed and
// origin_allowed, comparing each answer with a table row. The cases share one port, so a row with
// another port or none shows that the port counts too. The last test pins the refusal's status and
// body.
constexpr int kPort = 8765;

Request with_headers(std::vector<Header> headers) {
    Request request;
    request.headers = std::move(headers);
    return request;
}

TEST(Access, HostMustNameThisService) {
    struct Case {
        std::vector<Header> headers;
        bool allowed;
    };
    // Header names and host names match in any case, but the value must match whole: 87650 begins
    // with 8765 and is still refused, as is a name that merely starts with localhost. Two Host
    // headers are refused even when the first alone would pass.
    const std::vector<Case> cases = {
        {{{"Host", "127.0.0.1:8765"}}, true},
        {{{"host", "localhost:8765"}}, true},
        {{{"Host", "LocalHost:8765"}}, true},
        {{}, false},
        {{{"Host", ""}}, false},
        {{{"Host", "127.0.0.1"}}, false},
        {{{"Host", "127.0.0.1:8766"}}, false},
        {{{"Host", "127.0.0.1:87650"}}, false},
        {{{"Host", "evil.example:8765"}}, false},
        {{{"Host", "localhost.evil.example:8765"}}, false},
        {{{"Host", "127.0.0.1:8765@evil"}}, false},
        {{{"Host", "[::1]:8765"}}, false},
        {{{"Host", "127.0.0.1:8765"}, {"Host", "evil.example:8765"}}, false},
    };
    for (const auto& c : cases) {
        // For a row with two headers this shows the last one, the value that differs from an
        // accepted row.
        const std::string shown = c.headers.empty() ? "(none)" : c.headers.back().value;
        EXPECT_EQ(host_allowed(with_headers(c.headers), kPort), c.allowed) << shown;
    }
}

TEST(Access, OriginMayBeAbsentOrThisService) {
    struct Case {
        std::vector<Header> headers;
        bool allowed;
    };
    // Unlike Host, a missing Origin passes, while an empty one does not. The scheme matches in any
    // case but must be http, and a trailing slash is enough to refuse.
    const std::vector<Case> cases = {
        {{}, true},
        {{{"Origin", "http://127.0.0.1:8765"}}, true},
        {{{"origin", "http://localhost:8765"}}, true},
        {{{"Origin", "HTTP://127.0.0.1:8765"}}, true},
        {{{"Origin", "null"}}, false},
        {{{"Origin", ""}}, false},
        {{{"Origin", "https://127.0.0.1:8765"}}, false},
        {{{"Origin", "http://127.0.0.1:8766"}}, false},
        {{{"Origin", "http://127.0.0.1:8765/"}}, false},
        {{{"Origin", "http://evil.example"}}, false},
        {{{"Origin", "http://127.0.0.1:8765"}, {"Origin", "http://evil.example"}}, false},
    };
    for (const auto& c : cases) {
        const std::string shown = c.headers.empty() ? "(none)" : c.headers.back().value;
        EXPECT_EQ(origin_allowed(with_headers(c.headers), kPort), c.allowed) << shown;
    }
}

TEST(Access, RefusalIsA403WithAShortJsonError) {
    const Response refusal = access_denied();
    EXPECT_EQ(refusal.status, 403);
    EXPECT_EQ(refusal.body, "{\"error\": \"Acesso negado.\"}");
}

}  // namespace
}  // namespace marloft::web_server
