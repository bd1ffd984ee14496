// The transport against a real client on loopback: framing of replies, body lengths, head
// limits, failing routes, stalled clients and the Host/Origin checks. The routes are replaced
// by echo routes so that what the transport hands over can be seen.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/expect_throw.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "web_server/server.h"

namespace marloft::web_server {
namespace {

using marloft::testing::HttpClient;
using marloft::testing::HttpReply;
using marloft::testing::RawConnection;
using namespace std::chrono_literals;

// Short enough that a request left waiting (the fault these tests look for) fails quickly,
// long enough for a loaded machine.
constexpr auto kPromptly = 5000ms;

std::atomic<int> g_routes_called{0};

Response bytes_reply(std::string body) {
    Response response;
    response.headers = {{"Content-Type", "application/octet-stream"},
                        {"Content-Length", std::to_string(body.size())}};
    response.body = std::move(body);
    return response;
}

Response echo(Request& request) {
    ++g_routes_called;
    if (request.path == "/throw") throw std::runtime_error("route failed");
    if (request.path == "/body") return bytes_reply(_ler_corpo(request));
    util::Json headers = util::Json::array();
    for (const auto& h : request.headers) headers.push_back({h.name, h.value});
    return _json({{"method", request.method},
                  {"target", request.target},
                  {"path", request.path},
                  {"query", request.query},
                  {"headers", headers}});
}

struct Echo {
    testing::TempDir root;
    int port = testing::start_test_server(root.path(), echo);
};

const Echo& service() {
    static const Echo* echo_service = new Echo;  // serves until the process ends
    return *echo_service;
}

HttpClient client(std::chrono::milliseconds wait = kPromptly) {
    return HttpClient(service().port, wait);
}

std::string host() {
    return client().host();
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool is_http_date(const std::string& s) {
    const std::string days = "Mon Tue Wed Thu Fri Sat Sun";
    const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    const std::string shape = "ddd, 00 mmm 0000 00:00:00 GMT";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0' && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        if (shape[i] != '0' && shape[i] != 'd' && shape[i] != 'm' && shape[i] != s[i]) return false;
    }
    return days.find(s.substr(0, 3)) % 4 == 0 && months.find(s.substr(8, 3)) % 4 == 0;
}

TEST(Transport, RepliesWithStatusDateAndServerThenCloses) {
    const HttpReply reply = client().get("/x");
    ASSERT_TRUE(reply.answered);
    EXPECT_FALSE(reply.timed_out) << "the connection must close after the reply";
    EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
    ASSERT_GE(reply.headers.size(), 4u);
    EXPECT_EQ(reply.headers[0].first, "Date");
    EXPECT_TRUE(is_http_date(reply.headers[0].second)) << reply.headers[0].second;
    EXPECT_EQ(reply.headers[1].first, "Server");
    EXPECT_FALSE(reply.headers[1].second.empty());
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
}

TEST(Transport, HandsTheRouteTheRawTargetSplitAtTheQuestionMark) {
    struct Case {
        std::string target, path, query;
    };
    const std::vector<Case> cases = {
        {"/api/processar?nome=Entrevista%201.mp3&cfg=%7B%7D", "/api/processar",
         "nome=Entrevista%201.mp3&cfg=%7B%7D"},
        {"/%69ndex.html", "/%69ndex.html", ""},
        {"/a/../b?x?y#frag", "/a/../b", "x?y"},
        {"/p#frag?q", "/p", ""},
    };
    for (const auto& c : cases) {
        const HttpReply reply = client().get(c.target);
        ASSERT_EQ(reply.status, 200) << c.target;
        const auto seen = util::Json::parse(reply.body);
        EXPECT_EQ(seen["target"], c.target);
        EXPECT_EQ(seen["path"], c.path);
        EXPECT_EQ(seen["query"], c.query);
    }
}

TEST(Transport, ReadsTheBodyContentLengthAnnouncesAndNeverWaitsForAClose) {
    struct Case {
        std::string length_header;  // empty: no Content-Length at all
        std::string sent;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"", "hello", ""},
        {"Content-Length: 5", "hello", "hello"},
        {"Content-Length:  5 ", "hello", "hello"},
        {"Content-Length: 3", "hello", "hel"},
        {"Content-Length: abc", "hello", ""},
        {"Content-Length: -5", "hello", ""},
        {"Content-Length: ", "hello", ""},
    };
    for (const auto& c : cases) {
        std::string request = "POST /body HTTP/1.0\r\nHost: " + host() + "\r\n";
        if (!c.length_header.empty()) request += c.length_header + "\r\n";
        request += "\r\n" + c.sent;
        // The connection stays open for writing, as a browser's does: only the announced
        // length may end the body.
        const HttpReply reply = client().exchange(request);
        ASSERT_TRUE(reply.answered) << c.length_header;
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.body) << c.length_header;
    }
}

TEST(Transport, JoinsABodyThatArrivesInPiecesAfterTheHead) {
    std::string body(1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    RawConnection connection(service().port);
    connection.send("POST /body HTTP/1.0\r\nHost: " + host() + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
    std::this_thread::sleep_for(50ms);
    connection.send(body.substr(10, 500000));
    std::this_thread::sleep_for(50ms);
    connection.send(body.substr(500010));
    const HttpReply reply = connection.read_reply(kPromptly);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), body.size());
    EXPECT_TRUE(reply.body == body);
}

TEST(Transport, APeerThatClosesEarlyGivesTheBytesThatCame) {
    RawConnection connection(service().port);
    connection.send("POST /body HTTP/1.0\r\nHost: " + host() +
                    "\r\nContent-Length: 10\r\n\r\nabcd");
    connection.shutdown_write();
    const HttpReply reply = connection.read_reply(kPromptly);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "abcd");
}

TEST(Transport, RefusesMalformedAndOversizedHeads) {
    struct Case {
        std::string bytes;
        int status;
    };
    const std::string host_line = "Host: " + host() + "\r\n";
    const std::vector<Case> cases = {
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\n" + host_line + "NoColonHere\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\n" + host_line + "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         431},
        {"GET /" + std::string(70 * 1024, 'a') + " HTTP/1.0\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        const int before = g_routes_called;
        const HttpReply reply = client().exchange(c.bytes);
        ASSERT_TRUE(reply.answered) << c.bytes.substr(0, 40);
        EXPECT_EQ(reply.status, c.status) << c.bytes.substr(0, 40);
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(g_routes_called, before) << "no route may see a refused head";
    }
}

TEST(Transport, AFailingRouteClosesWithoutAReplyAndServingGoesOn) {
    const HttpReply failed = client().get("/throw");
    EXPECT_FALSE(failed.timed_out);
    EXPECT_FALSE(failed.answered);
    EXPECT_EQ(failed.raw, "");
    EXPECT_EQ(client().get("/after").status, 200);
}

TEST(Transport, AClientThatClosesWithoutSendingIsDroppedQuietly) {
    { RawConnection idle(service().port); }
    {
        RawConnection partial(service().port);
        partial.send("GET / HT");
    }
    EXPECT_EQ(client().get("/after").status, 200);
}

TEST(Transport, AStalledClientHoldsOnlyItsOwnConnection) {
    RawConnection stalled_head(service().port);
    stalled_head.send("GET /slow HTTP/1.0\r\nHost: " + host() + "\r\n");
    RawConnection stalled_body(service().port);
    stalled_body.send("POST /body HTTP/1.0\r\nHost: " + host() +
                      "\r\nContent-Length: 20\r\n\r\n0123456789");

    // Other requests are served while both wait for their bytes.
    for (int i = 0; i < 3; ++i) {
        const HttpReply reply = client().get("/meanwhile");
        ASSERT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, 200);
    }
    EXPECT_TRUE(stalled_head.silent_for(200ms));
    EXPECT_TRUE(stalled_body.silent_for(200ms));

    // The stalled ones were only waiting: once the rest arrives they are answered.
    stalled_body.send("abcdefghij");
    const HttpReply body_reply = stalled_body.read_reply(kPromptly);
    EXPECT_EQ(body_reply.body, "0123456789abcdefghij");
    stalled_head.send("\r\n");
    EXPECT_EQ(stalled_head.read_reply(kPromptly).status, 200);
}

TEST(Transport, ServesManyClientsAtOnce) {
    constexpr int kThreads = 16, kRequestsEach = 8;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &good] {
            for (int r = 0; r < kRequestsEach; ++r) {
                const std::string body = "client " + std::to_string(t) + " request " +
                                         std::to_string(r) + std::string(t * 1000, 'x');
                const HttpReply reply = client().post("/body", body);
                if (reply.status == 200 && reply.body == body) ++good;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, kThreads * kRequestsEach);
}

TEST(Transport, AnswersOnlyRequestsAddressedToItself) {
    const std::string port = std::to_string(service().port);
    struct Case {
        std::string method;
        testing::Headers headers;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"GET", {{"Host", "localhost:" + port}}, false},
        {"GET", {{"Host", "rebound.example:" + port}}, true},
        {"GET", {{"Host", "127.0.0.1:1"}}, true},
        {"GET", {{"Origin", "http://evil.example"}}, false},  // reading is the browser's to block
        {"POST", {{"Origin", "http://127.0.0.1:" + port}}, false},
        {"POST", {{"Origin", "http://localhost:" + port}}, false},
        {"POST", {}, false},
        {"POST", {{"Origin", "http://evil.example"}}, true},
        {"POST", {{"Origin", "null"}}, true},
        {"PUT", {{"Host", "evil.example:" + port}}, true},
    };
    for (const auto& c : cases) {
        const int before = g_routes_called;
        testing::Headers headers = c.headers;
        headers.emplace_back("Content-Length", "0");
        const HttpReply reply = client().request(c.method, "/x", headers);
        const std::string shown =
            c.method + " " + (c.headers.empty() ? "(no Origin)" : c.headers.front().second);
        ASSERT_TRUE(reply.answered) << shown;
        if (c.refused) {
            EXPECT_EQ(reply.status, 403) << shown;
            EXPECT_EQ(reply.body, "{\"error\": \"Acesso negado.\"}");
            EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
            EXPECT_EQ(g_routes_called, before) << shown;
        } else {
            EXPECT_EQ(reply.status, 200) << shown;
            EXPECT_EQ(g_routes_called, before + 1) << shown;
        }
    }
    // Without any Host header.
    const HttpReply no_host = client().exchange("GET /x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(no_host.status, 403);
}

TEST(Transport, APortInUseIsAFailureOfRunServer) {
    ServerOptions options;
    options.port = service().port;
    options.root = service().root.path();
    bool listened = false;
    options.on_listening = [&](int) { listened = true; };
    EXPECT_THROW_MSG(run_server(options), boost::system::system_error,
                     "cannot listen on 127.0.0.1:" + std::to_string(service().port) +
                         ": Address already in use");
    EXPECT_FALSE(listened);

    options.port = 65536;
    EXPECT_THROW(run_server(options), std::invalid_argument);
}

}  // namespace
}  // namespace marloft::web_server
