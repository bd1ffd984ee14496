// A raw HTTP/1.0 client for tests: sends any bytes to 127.0.0.1:PORT and reads the reply until
// the server closes, with a time-out so that a server that hangs fails the test instead of
// blocking it. Each object is used by one thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sockets.h"

namespace marloft::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    bool answered = false;   // some bytes came back (false: closed without a reply, or timed out)
    bool timed_out = false;  // the server neither closed nor finished within the time-out
    std::string raw;         // every byte received
    int status = 0;
    std::string status_line;  // without its CR LF
    Headers headers;          // in the order received
    std::string body;

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Splits what a server sent into status line, headers and body.
HttpReply parse_reply(std::string raw);

// A Set-Cookie value split at its semicolons, white space trimmed: the "name=value" pair first,
// then each attribute as sent.
std::vector<std::string> cookie_parts(std::string_view set_cookie);

inline constexpr std::chrono::milliseconds kDefaultReplyWait{20000};

// The access key of every service a test starts (start_test_server), and the header that
// carries it.
inline constexpr std::string_view kTestAccessKey = "marloft-test-access-key-0123456789";
inline constexpr std::string_view kAccessKeyHeader = "X-Marloft-Key";

class HttpClient {
  public:
    // Requests carry `key` in kAccessKeyHeader unless their headers name that header; an empty
    // key sends none.
    explicit HttpClient(int port, std::chrono::milliseconds wait = kDefaultReplyWait,
                        std::string key = std::string(kTestAccessKey))
        : port_(port), wait_(wait), key_(std::move(key)) {}

    int port() const { return port_; }
    // "127.0.0.1:PORT", the Host every request gets unless it names its own.
    std::string host() const;
    // The same client with another key ("" for none).
    HttpClient with_key(std::string key) const { return HttpClient(port_, wait_, std::move(key)); }
    // "Host: ...\r\nX-Marloft-Key: ...\r\n": the header lines a hand-written request needs.
    std::string standard_headers() const;

    // Sends exactly `bytes` on a new connection and reads the reply.
    HttpReply exchange(std::string_view bytes) const;

    // "METHOD TARGET HTTP/1.0", the headers (Host and the key added unless given), a blank line,
    // the body.
    // No Content-Length is added.
    HttpReply request(const std::string& method, const std::string& target,
                      const Headers& headers = {}, const std::string& body = {}) const;

    HttpReply get(const std::string& target, const Headers& headers = {}) const;
    // Adds Content-Length for the body unless the headers give one.
    HttpReply post(const std::string& target, const std::string& body = {},
                   const Headers& headers = {}) const;

  private:
    int port_;
    std::chrono::milliseconds wait_;
    std::string key_;
};

// One open connection under the test's control: for clients that send in pieces, stall or
// close early.
class RawConnection {
  public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(std::string_view bytes);
    // Half-closes: the server reads end-of-file, the reply can still come back.
    void shutdown_write();
    // True when within `wait` the server neither sent a byte nor closed.
    bool silent_for(std::chrono::milliseconds wait);
    // Reads until the server closes (or the time-out passes).
    HttpReply read_reply(std::chrono::milliseconds wait = kDefaultReplyWait);

  private:
    sockets::Socket fd_ = sockets::kNone;
};

}  // namespace marloft::testing
