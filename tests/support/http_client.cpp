// Raw HTTP/1.0 client over the system's sockets. See http_client.h.
#include "support/http_client.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "support/sockets.h"

namespace marloft::testing {
namespace {

namespace sk = sockets;

using Clock = std::chrono::steady_clock;

// Only the letters A to Z are folded, so "HOST" equals "host" whatever the locale. Names of
// different length fail at once, and the loop can index both views with one counter.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Lets `request` and `post` tell whether the caller gave a header itself. Only the name counts, so
// a header given with an empty value still suppresses the default one.
bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return true;
    return false;
}

// The caller owns the socket returned and must close it. On failure this throws and leaves no
// socket open, which the constructor of `RawConnection` relies on.
sk::Socket connect_loopback(int port) {
    const sk::Socket fd = sk::tcp_socket();
    if (fd == sk::kNone)
        throw std::system_error(sk::last_error(), std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The error is read before the close, because closing may overwrite it.
        const int error = sk::last_error();
        sk::close(fd);
        throw std::system_error(error, std::generic_category(), "connect");
    }
    return fd;
}

// One send may take only part of the bytes, so the loop drops what was taken and offers the rest.
// With 10 bytes and a send of 4, the next call offers 6.
void send_all(sk::Socket fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long n = sk::send(fd, bytes.data(), bytes.size());
        if (n < 0 && sk::interrupted()) continue;
        if (n < 0) throw std::system_error(sk::last_error(), std::generic_category(), "send");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until end-of-file, a reset, or the time-out. Returns the bytes and whether it timed out.
std::pair<std::string, bool> read_until_closed(sk::Socket fd, std::chrono::milliseconds wait) {
    std::string received;
    // The deadline is fixed once, so a server that trickles bytes cannot stretch the wait: after
    // 15 s of a 20 s wait, the next poll gets at most 5 s.
    const auto deadline = Clock::now() + wait;
    char block[64 * 1024];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left is rounded down to whole milliseconds, so less than 1 ms counts as timed
        // out and poll never gets a negative wait, which would block forever.
        if (left.count() <= 0) return {received, true};
        pollfd p{fd, POLLIN, 0};
        const int ready = sk::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && sk::interrupted()) continue;
        // A poll that fails for a reason other than an interruption is reported as a time-out too.
        // Bytes already received are returned with it.
        if (ready <= 0) return {received, true};
        const long n = sk::receive(fd, block, sizeof block);
        if (n < 0 && sk::interrupted()) continue;
        if (n <= 0) return {received, false};  // closed (or reset)
        received.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace

// The value is a copy, and nullopt (no such header) differs from an empty string (a header sent
// without a value).
std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return std::nullopt;
}

// Accepts malformed or cut-off text without complaint: fields that cannot be found keep their
// defaults, and the whole input stays in `raw`.
HttpReply parse_reply(std::string raw) {
    HttpReply reply;
    reply.raw = std::move(raw);
    reply.answered = !reply.raw.empty();
    const std::size_t head_end = reply.raw.find("\r\n\r\n");
    // The head keeps the CR LF of its last header line (+2) but not the blank line. Without a
    // blank line all the text is head and the body stays empty. The view points into `reply.raw`,
    // which must not change during the loop.
    const std::string_view head = std::string_view(reply.raw).substr(
        0, head_end == std::string::npos ? reply.raw.size() : head_end + 2);
    if (head_end != std::string::npos) reply.body = reply.raw.substr(head_end + 4);
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        // A last line cut off before its CR LF runs to the end of the head. `pos` then lands past
        // the end, which stops the loop.
        if (eol == std::string_view::npos) eol = head.size();
        const std::string_view line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            first = false;
            reply.status_line = std::string(line);
            const std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                try {
                    // In "HTTP/1.0 200 OK" the space is at 8, so the three characters from 9 give
                    // 200. Text that is no number leaves the status 0.
                    reply.status = std::stoi(std::string(line.substr(space + 1, 3)));
                } catch (const std::exception&) {
                    reply.status = 0;
                }
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // The name keeps the case it was sent in, since lookups ignore case. Repeated names stay
        // as separate entries.
        reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return reply;
}

// "a=1; Path=/" gives "a=1" and "Path=/". Empty parts are kept: an empty input gives one empty
// part, and a semicolon at the end adds one.
std::vector<std::string> cookie_parts(std::string_view set_cookie) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t semicolon = set_cookie.find(';');
        std::string_view part = set_cookie.substr(0, semicolon);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        parts.emplace_back(part);
        if (semicolon == std::string_view::npos) return parts;
        set_cookie.remove_prefix(semicolon + 1);
    }
}

std::string HttpClient::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string HttpClient::standard_headers() const {
    std::string text = "Host: " + host() + "\r\n";
    if (!key_.empty()) text += std::string(kAccessKeyHeader) + ": " + key_ + "\r\n";
    return text;
}

// The connection lasts for this one exchange, and its destructor closes the socket even when
// sending or reading throws.
HttpReply HttpClient::exchange(std::string_view bytes) const {
    RawConnection connection(port_);
    connection.send(bytes);
    return connection.read_reply(wait_);
}

HttpReply HttpClient::request(const std::string& method, const std::string& target,
                              const Headers& headers, const std::string& body) const {
    std::string text = method + " " + target + " HTTP/1.0\r\n";
    if (!has_header(headers, "Host")) text += "Host: " + host() + "\r\n";
    // A test can send a wrong key by naming the header itself, without the client's own key going
    // out beside it.
    if (!key_.empty() && !has_header(headers, kAccessKeyHeader)) {
        text += std::string(kAccessKeyHeader) + ": " + key_ + "\r\n";
    }
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += body;
    return exchange(text);
}

HttpReply HttpClient::get(const std::string& target, const Headers& headers) const {
    return request("GET", target, headers);
}

// An empty body still gets "Content-Length: 0". The headers are copied first, so the caller's list
// is unchanged.
HttpReply HttpClient::post(const std::string& target, const std::string& body,
                           const Headers& headers) const {
    Headers all = headers;
    if (!has_header(all, "Content-Length"))
        all.emplace_back("Content-Length", std::to_string(body.size()));
    return request("POST", target, all, body);
}

RawConnection::RawConnection(int port) : fd_(connect_loopback(port)) {}

RawConnection::~RawConnection() {
    if (fd_ != sk::kNone) sk::close(fd_);
}

void RawConnection::send(std::string_view bytes) {
    send_all(fd_, bytes);
}

void RawConnection::shutdown_write() {
    ::shutdown(fd_, sk::kShutWrite);
}

// A close makes the socket readable just as data does, so only a poll that runs out its time gives
// true. Nothing is read, so a later `read_reply` still gets every byte.
bool RawConnection::silent_for(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return sk::poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

HttpReply RawConnection::read_reply(std::chrono::milliseconds wait) {
    auto [raw, timed_out] = read_until_closed(fd_, wait);
    HttpReply reply = parse_reply(std::move(raw));
    reply.timed_out = timed_out;
    // Overrides what `parse_reply` set from the bytes: a partial reply is not an answer, though
    // its raw text and parsed fields stay for the test to inspect.
    if (timed_out) reply.answered = false;
    return reply;
}

}  // namespace marloft::testing
