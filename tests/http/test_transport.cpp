// The transport against a real client on loopback: framing of replies, body lengths, head
// limits, failing routes, stalled clients, the Host/Origin checks and the access key with its
// cookie. The routes are replaced by echo routes so that what the transport hands over can be
// seen.
#include <gtest/gtest.h>
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/expect_throw.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/launcher.h"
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
    if (request.path == "/body" || request.query == "corpo")
        return bytes_reply(_ler_corpo(request));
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
        // A GET from another site is refused too: an <img> there must not make the key store
        // prompt or the log grow.
        {"GET", {{"Origin", "http://evil.example"}}, true},
        {"GET", {{"Origin", "http://127.0.0.1:" + port}}, false},
        {"GET", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {"GET", {{"Sec-Fetch-Site", "same-site"}}, true},  // another port of this machine
        {"GET", {{"Sec-Fetch-Site", "same-origin"}}, false},
        {"GET", {{"Sec-Fetch-Site", "none"}}, false},  // the user typed the address
        {"POST", {{"Sec-Fetch-Site", "cross-site"}}, true},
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

// The "name=value" pair of the access cookie that the service sets for a request with the key.
std::string granted_cookie() {
    const HttpReply reply = client().post("/api/acesso");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return testing::cookie_parts(reply.header("Set-Cookie").value_or("")).front();
}

TEST(Transport, ApiPathsNeedTheRunsAccessKeyStaticPathsDoNot) {
    const std::string port = std::to_string(service().port);
    const std::string key(testing::kTestAccessKey);
    const std::string name = "marloft_key_" + port;
    const std::string cookie = granted_cookie();
    ASSERT_EQ(cookie.rfind(name + "=", 0), 0u) << cookie;
    struct Case {
        std::string method, path;
        testing::Headers headers;  // besides Host; the client adds no key of its own
        bool served;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/x", {{"X-Marloft-Key", key}}, true},
        {"POST", "/api/x", {{"x-marloft-key", key}}, true},
        {"GET", "/api/x", {}, false},
        {"POST", "/api/x", {}, false},
        {"GET", "/api/x", {{"X-Marloft-Key", key + "0"}}, false},
        {"GET", "/api/x", {{"X-Marloft-Key", key.substr(1)}}, false},
        {"GET", "/api/x", {{"X-Marloft-Key", ""}}, false},
        {"GET", "/api/x", {{"X-Marloft-Key", "wrong"}, {"X-Marloft-Key", key}}, false},
        // The audio element's cookie: GETs of previews only, and only under this port's name.
        {"GET", "/api/preview/t/0", {{"Cookie", cookie}}, true},
        {"GET", "/api/preview/t/0?x=1", {{"Cookie", "a=b; " + cookie + "; c=d"}}, true},
        {"GET",
         "/api/preview/t/0",
         {{"Cookie", "marloft_key_1" + cookie.substr(name.size())}},
         false},
        {"GET", "/api/preview/t/0", {{"Cookie", cookie + "x"}}, false},
        {"POST", "/api/preview/t/0", {{"Cookie", cookie}}, false},
        {"POST", "/api/x", {{"Cookie", cookie}}, false},
        // Any other GET needs the key, whatever the cookie.
        {"GET", "/api/progresso?job=x", {{"Cookie", cookie}}, false},
        {"GET", "/api/erros_srv", {{"Cookie", cookie}}, false},
        {"GET", "/api/arquivo/t", {{"Cookie", cookie}}, false},
        {"GET", "/api/preview", {{"Cookie", cookie}}, false},
        {"GET", "/api/previews/t/0", {{"Cookie", cookie}}, false},
        {"GET", "/api/%70review/t/0", {{"Cookie", cookie}}, false},
        // The key is for the header only: in the cookie it opens nothing.
        {"GET", "/api/preview/t/0", {{"Cookie", name + "=" + key}}, false},
        {"POST", "/api/x", {{"Cookie", name + "=" + key}}, false},
        // Nor is the cookie's value a key.
        {"POST", "/api/x", {{"X-Marloft-Key", cookie.substr(name.size() + 1)}}, false},
        // A wrong header is not rescued by a right cookie.
        {"GET", "/api/preview/t/0", {{"X-Marloft-Key", "wrong"}, {"Cookie", cookie}}, false},
        // Static files and other paths: no key.
        {"GET", "/index.html", {}, true},
        {"GET", "/api", {}, true},
        {"GET", "/%61pi/x", {}, true},
    };
    const HttpClient keyless = client().with_key("");
    for (const auto& c : cases) {
        const int before = g_routes_called;
        testing::Headers headers = c.headers;
        headers.emplace_back("Content-Length", "0");
        const HttpReply reply = keyless.request(c.method, c.path, headers);
        std::string shown = c.method + " " + c.path;
        for (const auto& [n, v] : c.headers) shown += " " + n + "=" + v;
        ASSERT_TRUE(reply.answered) << shown;
        if (c.served) {
            EXPECT_EQ(reply.status, 200) << shown;
            EXPECT_EQ(g_routes_called, before + 1) << shown;
        } else {
            EXPECT_EQ(reply.status, 403) << shown;
            EXPECT_EQ(util::Json::parse(reply.body)["error"],
                      "Acesso negado: a chave de acesso do serviço local falta ou não confere. "
                      "Abra o Marloft pela janela do programa ou pelo endereço completo que o "
                      "marloft-server mostrou ao iniciar.")
                << shown;
            EXPECT_EQ(g_routes_called, before) << shown;
        }
    }
}

TEST(Transport, TheKeyInTheHeaderGetsAnHttpOnlyCookieThatHoldsAnotherValue) {
    const std::string key(testing::kTestAccessKey);
    const std::string name = "marloft_key_" + std::to_string(service().port);
    const int before = g_routes_called;
    const HttpReply granted = client().post("/api/acesso");
    ASSERT_EQ(granted.status, 200) << granted.body;
    EXPECT_EQ(util::Json::parse(granted.body), util::Json({{"ok", true}}));
    const std::vector<std::string> parts =
        testing::cookie_parts(granted.header("Set-Cookie").value_or(""));
    ASSERT_EQ(parts.size(), 4u) << granted.header("Set-Cookie").value_or("(none)");
    ASSERT_EQ(parts[0].rfind(name + "=", 0), 0u) << parts[0];
    const std::string value = parts[0].substr(name.size() + 1);
    EXPECT_EQ(value.size(), 32u) << value;
    EXPECT_EQ(value.find(key), std::string::npos);
    std::vector<std::string> attributes(parts.begin() + 1, parts.end());
    std::sort(attributes.begin(), attributes.end());
    EXPECT_EQ(attributes,
              (std::vector<std::string>{"HttpOnly", "Path=/api/preview/", "SameSite=Strict"}));
    // One value for the whole run: a second tab of the page does not lock out the first.
    EXPECT_EQ(granted_cookie(), parts[0]);
    EXPECT_EQ(g_routes_called, before) << "the transport answers the cookie route itself";

    // Without the key in the header there is no cookie to be had.
    const std::vector<testing::Headers> refused = {
        {},
        {{"X-Marloft-Key", "wrong-key-of-enough-length"}},
        {{"Cookie", parts[0]}},
        {{"Cookie", name + "=" + key}},
    };
    for (const auto& headers : refused) {
        const HttpReply reply = client().with_key("").post("/api/acesso", "", headers);
        const std::string shown = headers.empty() ? "(nothing)" : headers.front().second;
        EXPECT_EQ(reply.status, 403) << shown;
        EXPECT_FALSE(reply.header("Set-Cookie").has_value()) << shown;
    }
}

TEST(Transport, EachRunDrawsItsOwnKeyAndAKeyGivenMustBeLongAndPlain) {
    const std::string a = new_access_key(), b = new_access_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(valid_access_key(a));
    EXPECT_NE(ServerOptions().access_key, ServerOptions().access_key);
    const std::vector<std::string> bad_keys = {"", "short-key-15chr", "has space in the middle",
                                               "semicolon;in-the-key-1234", std::string(129, 'k')};
    for (const auto& bad : bad_keys) {
        EXPECT_FALSE(valid_access_key(bad)) << bad;
        ServerOptions options;
        options.port = 0;
        options.access_key = bad;
        EXPECT_THROW(run_server(options), std::invalid_argument) << bad;
    }
    EXPECT_TRUE(valid_access_key(std::string(16, 'k')));
    EXPECT_TRUE(valid_access_key(std::string(128, 'k')));
}

TEST(Transport, APortInUseFallsBackToAFreePortOnlyWhenAskedTo) {
    ServerOptions options;
    options.port = service().port;
    options.root = service().root.path();
    options.access_key = std::string(testing::kTestAccessKey);
    options.handler = echo;
    options.fallback_to_free_port = true;
    auto bound = std::make_shared<std::promise<int>>();
    options.on_listening = [bound](int port) { bound->set_value(port); };
    std::thread([options] { run_server(options); }).detach();
    auto port = bound->get_future();
    ASSERT_EQ(port.wait_for(kPromptly), std::future_status::ready);
    const int other = port.get();
    EXPECT_NE(other, service().port);
    EXPECT_EQ(HttpClient(other, kPromptly).get("/api/x").status, 200);
}

// ---- bounded connections ------------------------------------------------------------------------

int thread_count() {
    int n = 0;
#ifdef _WIN32
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
    ::CloseHandle(snapshot);
#else
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
#endif
    return n;
}

// A request served holds its place among the open connections until its thread has seen the
// client close and ended, a moment after the client has its whole reply: the next connection
// waits for that, or it could push out an idle one in the place not yet given back.
void wait_for_served_threads(int threads_idle) {
    for (int i = 0; i < 500 && thread_count() > threads_idle; ++i)
        std::this_thread::sleep_for(10ms);
}

// A head that was begun and will never end.
std::unique_ptr<RawConnection> idle_connection() {
    auto c = std::make_unique<RawConnection>(service().port);
    c->send("GET /idle HTTP/1.0\r\n");
    return c;
}

TEST(Connections, IdleOnesCostNoThreadAndTheOldestGiveWayToNewOnes) {
    constexpr int kLimit = 512;  // open connections the server holds
    constexpr int kExtra = 40;
    service();
    const int threads_before = thread_count();
    EXPECT_EQ(client().get("/warm").status, 200);
    wait_for_served_threads(threads_before);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < kLimit + kExtra; ++i) idle.push_back(idle_connection());
    // The oldest ones were told the service is busy and closed, to make room for the newer.
    for (int i = 0; i < kExtra; ++i) {
        const HttpReply reply = idle[i]->read_reply(kPromptly);
        EXPECT_EQ(reply.status, 503) << "connection " << i;
        EXPECT_FALSE(reply.timed_out) << "connection " << i;
    }
    for (int i = kExtra; i < kLimit + kExtra; ++i)
        ASSERT_TRUE(idle[i]->silent_for(i == kExtra ? 500ms : 1ms)) << "connection " << i;
    EXPECT_LE(thread_count(), threads_before + 2) << "idle connections must not hold threads";

    // With every place taken by a client without the key, a request with it is served in the
    // place of the oldest idle one, and then others in the place it leaves.
    EXPECT_EQ(client().get("/api/x").status, 200);
    EXPECT_EQ(idle[kExtra]->read_reply(kPromptly).status, 503);
    wait_for_served_threads(threads_before);
    EXPECT_EQ(client().get("/x").status, 200);
    wait_for_served_threads(threads_before);
    EXPECT_EQ(client().get("/api/y").status, 200);
    for (int i = kExtra + 1; i < kLimit + kExtra; ++i)
        ASSERT_TRUE(idle[i]->silent_for(1ms)) << "connection " << i;
}

// Requests that hold a serving thread of their lane: a whole head, and half the body its route
// waits for. Sent one after another; each then has its thread once the server has read it.
struct Held {
    std::vector<std::unique_ptr<RawConnection>> connections;

    Held(int n, const std::string& head) {
        for (int i = 0; i < n; ++i) {
            connections.push_back(std::make_unique<RawConnection>(service().port));
            connections.back()->send(head + "Content-Length: 4\r\n\r\nab");
        }
    }
    // Each is answered once the rest of its body comes.
    void release() {
        for (auto& c : connections) {
            c->send("cd");
            c->shutdown_write();  // nothing more: the server need not wait to see that
        }
        for (auto& c : connections) EXPECT_EQ(c->read_reply(kPromptly).body, "abcd");
    }
};

// Polls until `request` is answered 503, as the lane's threads start after the server has read
// their heads.
bool refused_busy(const std::function<HttpReply()>& request) {
    for (int i = 0; i < 200; ++i) {
        const HttpReply reply = request();
        if (reply.status == 503) {
            EXPECT_NE(reply.body.find("Tente de novo em instantes"), std::string::npos);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Connections, EachLaneHasServingThreadsOfItsOwn) {
    const std::string key = "X-Marloft-Key: " + std::string(testing::kTestAccessKey) + "\r\n";
    const std::string with_host = "HTTP/1.0\r\nHost: " + host() + "\r\n";
    const HttpClient keyed = client();
    const HttpClient unkeyed = client().with_key("");
    using Requests = std::vector<std::function<HttpReply()>>;
    struct Lane {
        const char* what;
        int threads;
        std::string held_head;  // a request of the lane that waits for its body
        Requests more;          // other requests of the lane
    };
    const std::vector<Lane> lanes = {
        {"requests with the key",
         64,
         "POST /body " + with_host + key,
         {[&] { return keyed.get("/api/x"); }, [&] { return keyed.post("/api/exportar"); },
          [&] { return keyed.get("/x"); }}},
        {"progress and Cancel",
         16,
         "POST /api/cancelar?corpo " + with_host + key,
         {[&] { return keyed.get("/api/progresso?job=a"); },
          [&] { return keyed.post("/api/cancelar?job=a"); }}},
        {"requests without the key", 16, "POST /body " + with_host,
         Requests{[&] { return unkeyed.get("/x"); }}},
    };
    for (const auto& lane : lanes) {
        Held held(lane.threads, lane.held_head);
        EXPECT_TRUE(refused_busy(lane.more.front())) << lane.what;
        for (const auto& request : lane.more) EXPECT_EQ(request().status, 503) << lane.what;
        // The other lanes are served meanwhile: the page's files, its requests, and the
        // progress and Cancel of its work.
        for (const auto& other : lanes) {
            if (&other == &lane) continue;
            for (const auto& request : other.more)
                EXPECT_EQ(request().status, 200) << other.what << " while " << lane.what << " wait";
        }
        held.release();
        bool served = false;
        for (int i = 0; i < 200 && !served; ++i) {
            served = lane.more.front()().status == 200;
            if (!served) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(served) << lane.what;
    }
}

// Clients without the key that open uploads and trickle their bodies, to /api/ routes (refused
// on the head alone) or to others (which the lane without the key serves), and go on sending
// while a request with the key comes.
TEST(Connections, TricklingClientsWithoutTheKeyDoNotStopRequestsWithIt) {
    constexpr int kEach = 64;
    service();
    const int threads_before = thread_count();
    EXPECT_EQ(client().get("/warm").status, 200);
    wait_for_served_threads(threads_before);
    const std::string head = " HTTP/1.0\r\nHost: " + host() + "\r\nContent-Length: 100000\r\n\r\nx";
    std::vector<std::unique_ptr<RawConnection>> api, other;
    for (int i = 0; i < kEach; ++i) {
        api.push_back(std::make_unique<RawConnection>(service().port));
        api.back()->send("POST /api/processar?nome=a.mp3" + head);
        other.push_back(std::make_unique<RawConnection>(service().port));
        other.back()->send("POST /body" + head);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (auto* group : {&api, &other})
                for (auto& c : *group) try {
                        c->send("x");
                    } catch (const std::exception&) {
                        // closed by the server: nothing more to send there
                    }
            std::this_thread::sleep_for(100ms);
        }
    });
    for (int i = 0; i < 5; ++i) {
        const HttpReply reply = client().get("/api/x");
        EXPECT_EQ(reply.status, 200) << reply.status_line;
        EXPECT_TRUE(reply.answered);
    }
    // The /api/ ones were answered on their head alone and cost no thread; at most a lane's
    // worth of the others is being served (besides the trickling thread, and the last request's
    // thread, which may not have ended yet).
    EXPECT_LE(thread_count(), threads_before + 16 + 2);
    stop = true;
    trickle.join();
    for (auto& c : api) {
        const HttpReply reply = c->read_reply(kPromptly);
        EXPECT_EQ(reply.status, 403);
        EXPECT_NE(reply.body.find("chave de acesso"), std::string::npos) << reply.body;
    }
}

// A head that trickles in is cut at its deadline; a body that trickles, at its minimum rate.
// Both take half a minute, so they run side by side.
TEST(Connections, TricklingHeadsAndBodiesAreGivenUpOn) {
    const auto start = std::chrono::steady_clock::now();
    auto trickle = [](std::string prefix, std::string drip) {
        RawConnection connection(service().port);
        connection.send(prefix);
        const auto limit = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < limit) {
            if (!connection.silent_for(2000ms)) break;  // answered or closed
            try {
                connection.send(drip);
            } catch (const std::exception&) {
                break;
            }
        }
        return connection.read_reply(kPromptly);
    };
    auto head = std::async(std::launch::async, trickle,
                           "GET /slow HTTP/1.0\r\nHost: " + host() + "\r\n", "X-A: b\r\n");
    auto body = std::async(
        std::launch::async, trickle,
        "POST /body HTTP/1.0\r\nHost: " + host() + "\r\nContent-Length: 100000\r\n\r\n", "x");
    const HttpReply head_reply = head.get();
    const HttpReply body_reply = body.get();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(head_reply.status, 408);
    // The route reading the body fails: the connection closes without a reply.
    EXPECT_FALSE(body_reply.answered);
    EXPECT_FALSE(body_reply.timed_out);
    EXPECT_GE(took, 29s);
    EXPECT_LT(took, 60s);
}

// ---- what children inherit -----------------------------------------------------------------

#ifndef _WIN32
// (On Windows the launcher's own tests start a child that looks for an inherited handle.)
TEST(Connections, SocketsAreCloseOnExecAndChildrenGetOnlyTheirStreams) {
    RawConnection open(service().port);
    open.send("GET /held HTTP/1.0\r\n");
    EXPECT_EQ(client().get("/x").status, 200);
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!target.starts_with("socket:")) continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // closed since the listing
        ++sockets;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "socket descriptor " << fd;
    }
    EXPECT_GE(sockets, 2);  // the listening socket and the held connection at least

    // A descriptor left inheritable on purpose is still not passed on.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // ls lists the descriptors of the shell that started it, which got them from us.
    const auto run = util::run_captured({"/bin/sh", "-c", "ls /proc/$$/fd"}, true);
    ::close(leaked);
    EXPECT_EQ(run.out, "0\n1\n2\n");
}
#endif

TEST(Transport, APortInUseIsAFailureOfRunServer) {
    ServerOptions options;
    options.port = service().port;
    options.root = service().root.path();
    bool listened = false;
    options.on_listening = [&](int) { listened = true; };
    // The system's own words for the reason follow; Linux's are checked exactly.
    const std::string expected =
        "cannot listen on 127.0.0.1:" + std::to_string(service().port) + ": ";
#ifdef _WIN32
    try {
        run_server(options);
        ADD_FAILURE() << "run_server returned";
    } catch (const boost::system::system_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
        EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
    }
#else
    EXPECT_THROW_MSG(run_server(options), boost::system::system_error,
                     expected + "Address already in use");
#endif
    EXPECT_FALSE(listened);

    options.port = 65536;
    EXPECT_THROW(run_server(options), std::invalid_argument);
}

}  // namespace
}  // namespace marloft::web_server
