// A request served on a thread of its own. See connection.h.
#include "web_server/connection.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <ctime>

#include "web_server/access.h"

namespace marloft::web_server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// ---- limits -------------------------------------------------------------------------------
// A body must arrive at this average rate, after a grace period for its start: enough for any
// disk a browser reads a file from, and a peer that sends a byte every few seconds is given up
// on instead of holding a thread for the life of the program.
constexpr std::uint64_t kMinBodyBytesPerSecond = 16 * 1024;
constexpr auto kBodyGrace = std::chrono::seconds(30);
// A peer that sends nothing for this long while we wait for its body is given up on, whatever
// its average rate so far.
constexpr auto kReadWait = std::chrono::seconds(60);
// After the reply, the rest of what the peer sent (an unread body) is read and dropped until
// it closes, for at most these waits. Closing with unread bytes would make the kernel reset the
// connection, and the peer could lose the reply it has not read yet.
constexpr auto kLingerWait = std::chrono::seconds(2);
constexpr auto kLingerTotal = std::chrono::seconds(10);
// Small replies go out in one write with their head.
constexpr std::size_t kJoinBodyBelow = 64 * 1024;
constexpr std::string_view kServerName = "Marloft/1.0";

std::string http_date() {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

// Blocking reads and writes with a time-out on each wait. The socket lives on the thread's own
// io_context, run only by that thread.
class Connection {
  public:
    explicit Connection(Arrival& arrival)
        : io_(1),
          socket_(io_),
          buffer_(std::move(arrival.received)),
          body_pos_(arrival.head_end),
          write_wait_(arrival.write_wait) {
        socket_.assign(tcp::v4(), arrival.handle);
    }

    void serve(Request& request, const Service& service) {
        request.read_some = [this](char* data, std::size_t size) { return read_body(data, size); };
        request.peer_gone = [this] { return peer_closed(); };

        Response response;
        if (asks_for_access_cookie(request)) {
            response = access_cookie_granted(service.cookie_key, service.port);
        } else {
            try {
                response = service.handler(request);
            } catch (...) {
                // A failure the route did not catch ends the request without a reply.
                linger_and_close();
                return;
            }
        }
        send(response);
        linger_and_close();
    }

  private:
    // Runs one asynchronous operation on the connection's own context for at most `wait`.
    // On time-out the operation is cancelled and `ec` is timed_out.
    template <class Start>
    std::size_t run_timed(Start start, Clock::duration wait, error_code& ec) {
        bool done = false;
        std::size_t transferred = 0;
        start([&](const error_code& e, std::size_t n) {
            ec = e;
            transferred = n;
            done = true;
        });
        io_.restart();
        io_.run_for(wait);
        if (!done) {
            error_code ignored;
            socket_.cancel(ignored);
            // Let the cancelled operation finish while its buffer is still alive.
            io_.restart();
            io_.run();
            if (ec == asio::error::operation_aborted) ec = asio::error::timed_out;
        }
        return transferred;
    }

    // Up to `size` bytes; 0 when the peer closed. Throws on time-out or a socket failure.
    std::size_t read_some(char* data, std::size_t size, Clock::duration wait) {
        error_code ec;
        const std::size_t got = run_timed(
            [&](auto handler) { socket_.async_read_some(asio::buffer(data, size), handler); }, wait,
            ec);
        if (ec == asio::error::eof) return 0;
        if (ec) throw boost::system::system_error(ec, "reading the request");
        return got;
    }

    // Whether the peer has closed or reset the connection, without waiting and without taking
    // any byte: a look at the socket's state that a route's threads may make while the route
    // runs, beside nothing else touching the socket.
    bool peer_closed() {
        const auto fd = socket_.native_handle();
#ifdef _WIN32
        WSAPOLLFD p{fd, POLLRDNORM, 0};
        if (::WSAPoll(&p, 1, 0) <= 0) return false;
#else
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
#endif
        if (!(p.revents & (POLLIN | POLLRDNORM | POLLHUP | POLLERR))) return false;
        char byte;
        // Readable with nothing to read is end-of-file; an error is a reset.
        return ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
    }

    // Body bytes that arrived with the head come first, then the socket, at the minimum rate.
    std::size_t read_body(char* data, std::size_t size) {
        if (!body_started_) {
            body_started_ = true;
            body_start_ = Clock::now();
        }
        if (body_pos_ < buffer_.size()) {
            const std::size_t n = std::min(size, buffer_.size() - body_pos_);
            std::copy_n(buffer_.data() + body_pos_, n, data);
            body_pos_ += n;
            body_received_ += n;
            if (body_pos_ == buffer_.size()) {
                buffer_.clear();
                buffer_.shrink_to_fit();
                body_pos_ = 0;
            }
            return n;
        }
        // The bytes received so far buy time at the minimum rate; a peer that falls behind it
        // is given up on even if it never pauses for a whole read wait.
        const auto earned =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                static_cast<double>(body_received_) / static_cast<double>(kMinBodyBytesPerSecond)));
        const auto deadline = body_start_ + kBodyGrace + earned;
        const auto now = Clock::now();
        if (now >= deadline) {
            throw boost::system::system_error(asio::error::timed_out, "the body is too slow");
        }
        const std::size_t got =
            read_some(data, size, std::min<Clock::duration>(kReadWait, deadline - now));
        body_received_ += got;
        return got;
    }

    void write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            error_code ec;
            const std::size_t sent = run_timed(
                [&](auto handler) {
                    socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), handler);
                },
                write_wait_, ec);
            if (ec) throw boost::system::system_error(ec, "writing the reply");
            bytes.remove_prefix(sent);
        }
    }

    void send(const Response& response) {
        std::string head = response_head(response);
        if (response.stream) {
            write_all(head);
            response.stream([this](std::string_view piece) { write_all(piece); });
        } else if (response.body.size() < kJoinBodyBelow) {
            head += response.body;
            write_all(head);
        } else {
            write_all(head);
            write_all(response.body);
        }
    }

    void linger_and_close() {
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (!ec) {
            std::array<char, 16 * 1024> sink;
            const auto deadline = Clock::now() + kLingerTotal;
            for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
                error_code read_ec;
                run_timed(
                    [&](auto handler) { socket_.async_read_some(asio::buffer(sink), handler); },
                    std::min<Clock::duration>(kLingerWait, deadline - now), read_ec);
                if (read_ec) break;  // closed, reset or silent: done either way
            }
        }
        socket_.close(ec);
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string buffer_;    // bytes received: the head, then any body bytes that came with it
    std::size_t body_pos_;  // first body byte in buffer_ not yet handed to the route
    Clock::duration write_wait_;
    bool body_started_ = false;
    Clock::time_point body_start_;
    std::uint64_t body_received_ = 0;
};

}  // namespace

std::string response_head(const Response& response) {
    std::string head = "HTTP/1.0 " + std::to_string(response.status) + " " +
                       std::string(reason_phrase(response.status)) + "\r\n";
    head += "Date: " + http_date() + "\r\n";
    head += "Server: " + std::string(kServerName) + "\r\n";
    for (const auto& h : response.headers) head += h.name + ": " + h.value + "\r\n";
    head += "\r\n";
    return head;
}

void serve_connection(Arrival arrival, const Service& service) noexcept {
    try {
        Connection connection(arrival);
        connection.serve(arrival.request, service);
    } catch (...) {
        // A broken or stalled connection ends here; the service goes on.
    }
}

}  // namespace marloft::web_server
