// The local stand-in for the transcription service. See fake_groq.h.
#include "support/fake_groq.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "support/sockets.h"

namespace marloft::testing {

namespace sk = sockets;

// How soon the accepting thread notices that the service is stopping.
constexpr int kAcceptPollMs = 50;
namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter because tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Reads into `buffer` until it holds the end of the headers; false when the peer closed first.
bool read_head(sk::Socket fd, std::string& buffer, std::size_t& head_end) {
    char chunk[4096];
    while (true) {
        // The whole buffer is searched after each read, so a blank line split between two reads is
        // still found. Whatever lies beyond head_end is the start of the body.
        const auto at = buffer.find("\r\n\r\n");
        if (at != std::string::npos) {
            head_end = at + 4;
            return true;
        }
        const long n = sk::receive(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Expects a head that read_head found complete, so the first "\r\n" exists. The loop ends at the
// blank line, where eol equals pos.
RecordedRequest parse_head(const std::string& head) {
    RecordedRequest r;
    r.head = head;
    std::size_t pos = head.find("\r\n");
    r.request_line = head.substr(0, pos);
    pos += 2;
    while (pos < head.size()) {
        const std::size_t eol = head.find("\r\n", pos);
        if (eol == pos || eol == std::string::npos) break;
        const std::string line = head.substr(pos, eol - pos);
        const std::size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        // "Content-Length: 12" yields " 12" after the colon and "12" here. A value of spaces only
        // becomes empty, since npos erases everything.
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace_back(line.substr(0, colon), value);
        pos = eol + 2;
    }
    return r;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return std::nullopt;
}

FakeGroq::FakeGroq() {
    listen_fd_ = sk::tcp_socket();
    if (listen_fd_ == sk::kNone) throw std::runtime_error("fake service: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads back which one.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        sk::close(listen_fd_);
        throw std::runtime_error("fake service: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    set_reply(200, R"({"text": "", "segments": []})");
    // Started last, once the socket listens and a default reply is set, because a connection may
    // be served at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: stop, join the acceptor so that no worker can be added, then join the
// workers, and close the listening socket only when nobody polls it. The workers are moved out and
// joined without the lock, because they need mutex_ to finish.
FakeGroq::~FakeGroq() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    sk::close(listen_fd_);
}

namespace {

std::string json_reply(int status, const std::string& body) {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    raw += "Content-Type: application/json\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n";
    return raw + body;
}

}  // namespace

std::string FakeGroq::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeGroq::set_reply(int status, std::string body) {
    // Takes no lock here: set_raw_reply locks mutex_, which is not recursive.
    set_raw_reply(json_reply(status, body));
}

void FakeGroq::set_max_body(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // Leaves the mode and the scripted reply alone; serve compares the limit with the body it has
    // received.
    max_body_ = bytes;
}

void FakeGroq::set_reply_for(std::function<std::string(const RecordedRequest&)> reply) {
    std::lock_guard lock(mutex_);
    mode_ = Mode::Reply;
    reply_for_ = std::move(reply);
}

void FakeGroq::set_raw_reply(std::string bytes) {
    std::lock_guard lock(mutex_);
    mode_ = Mode::Reply;
    reply_ = std::move(bytes);
    // Cleared because serve prefers reply_for_ to reply_ when both are set.
    reply_for_ = nullptr;
}

void FakeGroq::set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

std::vector<RecordedRequest> FakeGroq::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeGroq::accept_loop() {
    while (!stopping_) {
        pollfd listening{listen_fd_, POLLIN, 0};
        // The timeout brings the loop back to check stopping_ even when nobody connects.
        if (sk::poll(&listening, 1, kAcceptPollMs) <= 0) continue;
        if (!(listening.revents & POLLIN)) continue;
        const sk::Socket fd = sk::accept(listen_fd_);
        if (fd == sk::kNone) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        // The worker closes the socket itself, so serve can return from any point without doing
        // so.
        workers_.emplace_back([this, fd] {
            serve(fd);
            sk::close(fd);
        });
    }
}

void FakeGroq::wait_for_end(sk::Socket fd) {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (fd != sk::kNone) {
            pollfd p{fd, POLLIN, 0};
            if (sk::poll(&p, 1, 0) > 0) {
                char c;
                // MSG_PEEK looks without consuming. Zero or less means that the peer closed or the
                // connection failed; pending bytes mean it is still there.
                if (sk::receive(fd, &c, 1, MSG_PEEK) <= 0) return;  // the client left
            }
        }
        // Releases mutex_ while waiting. The destructor notifies, but a departing client does not,
        // hence the new look every 20 ms.
        stop_cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void FakeGroq::serve(sk::Socket fd) {
    std::string buffer;
    std::size_t head_end = 0;
    if (!read_head(fd, buffer, head_end)) return;
    RecordedRequest request = parse_head(buffer.substr(0, head_end));

    Mode mode;
    std::string reply;
    std::function<std::string(const RecordedRequest&)> reply_for;
    std::uint64_t max_body = 0;
    {
        std::lock_guard lock(mutex_);
        mode = mode_;
        reply = reply_;
        reply_for = reply_for_;
        max_body = max_body_;
    }
    // Both modes record the request with an empty body, even if some of it arrived along with the
    // headers.
    if (mode == Mode::StallBeforeBody || mode == Mode::CloseAfterHeaders) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // Passing kNone skips the check on the peer, so this stall lasts until the fake is
        // destroyed, even if the client leaves.
        if (mode == Mode::StallBeforeBody) wait_for_end(sk::kNone);
        // Closing with unread bytes makes the kernel reset the connection.
        return;
    }

    std::size_t length = 0;
    // Without this header the length stays 0, and the body is only what came in together with the
    // headers.
    if (const auto cl = request.header("Content-Length")) length = std::stoull(*cl);
    request.body = buffer.substr(head_end);
    char chunk[1 << 16];
    while (request.body.size() < length) {
        const long n = sk::receive(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        request.body.append(chunk, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before any reply is sent, so a test that has its answer finds the request in
        // requests().
        requests_.push_back(request);
    }
    if (mode == Mode::StallAfterRequest) {
        wait_for_end(fd);
        return;
    }
    // The size limit wins over both kinds of scripted reply.
    if (request.body.size() > max_body) {
        reply = json_reply(413, R"({"error":{"message":"Request Entity Too Large",)"
                                R"("type":"invalid_request_error","code":"request_too_large"}})");
    } else if (reply_for) {
        // Runs on this connection's thread without mutex_ held, so the callback may call the
        // fake's own methods, but several connections can run it at the same time.
        reply = json_reply(200, reply_for(request));
    }
    // In pieces, each once the socket can take it: a client that hangs up on a large reply ends
    // the sending at once, and so does the fake's end. (Under Wine one blocking send of the whole
    // reply to a peer that has gone never returns.)
    constexpr std::size_t kPiece = 64 * 1024;
    std::size_t sent = 0;
    while (sent < reply.size() && !stopping_) {
        pollfd p{fd, POLLOUT, 0};
        // A timeout only leads back to the check of stopping_, so a client that stops reading
        // cannot hold up the destructor.
        if (sk::poll(&p, 1, 20) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        const long n = sk::send(fd, reply.data() + sent, std::min(kPiece, reply.size() - sent));
        if (n <= 0) break;
        // A send may take less than the piece offered; the next round continues from what was
        // accepted.
        sent += static_cast<std::size_t>(n);
        reply_bytes_sent_ += static_cast<std::uint64_t>(n);
    }
    ::shutdown(fd, sk::kShutWrite);
    // Let the client read to the end before the socket goes away.
    wait_for_end(fd);
}

}  // namespace marloft::testing
