// The transport: accepts on 127.0.0.1, reads one request per connection on a thread of its
// own, applies the access checks, hands the request to the routes and writes the reply. The
// only file that knows sockets. See server.h.
#include "web_server/server.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "util/app_paths.h"
#include "web_server/access.h"
#include "web_server/request_head.h"
#include "web_server/routes.h"
#include "web_server/service_folders.h"

namespace marloft::web_server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// A request head larger than this is refused (431): no page of ours sends one, and an endless
// head must not grow a buffer without bound.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A peer that sends nothing for this long while we wait for its head or body is given up on,
// so that dead connections do not keep their threads forever. An upload from the page never
// pauses this long.
constexpr auto kReadWait = std::chrono::seconds(60);
// A peer that takes none of our reply for this long is given up on. Longer than reads: a media
// element may stop reading a long preview while the user pauses it.
constexpr auto kWriteWait = std::chrono::minutes(10);
// After the reply, the rest of what the peer sent (an unread body) is read and dropped until
// it closes, for at most these waits. Closing with unread bytes would make the kernel reset the
// connection, and the peer could lose the reply it has not read yet.
constexpr auto kLingerWait = std::chrono::seconds(2);
constexpr auto kLingerTotal = std::chrono::seconds(10);
constexpr std::size_t kReadBlock = 64 * 1024;
// Small replies go out in one write with their head.
constexpr std::size_t kJoinBodyBelow = 64 * 1024;
constexpr std::string_view kServerName = "Marloft/1.0";

struct Service {
    int port;
    std::function<Response(Request&)> handler;
};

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

std::string response_head(const Response& response) {
    std::string head = "HTTP/1.0 " + std::to_string(response.status) + " " +
                       std::string(reason_phrase(response.status)) + "\r\n";
    head += "Date: " + http_date() + "\r\n";
    head += "Server: " + std::string(kServerName) + "\r\n";
    for (const auto& h : response.headers) head += h.name + ": " + h.value + "\r\n";
    head += "\r\n";
    return head;
}

// Blocking reads and writes with a time-out on each wait. The connection's socket lives on its
// own io_context, run only by its own thread.
class Connection {
  public:
    Connection() : io_(1), socket_(io_) {}
    tcp::socket& socket() { return socket_; }

    void serve(const Service& service) {
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);

        HeadScanner scanner;
        std::optional<std::size_t> head_end;
        while (!(head_end = scanner.feed(buffer_))) {
            if (buffer_.size() > kMaxHeadBytes) return refuse(431);
            const std::size_t old = buffer_.size();
            buffer_.resize(old + kReadBlock);
            const std::size_t got = read_some(buffer_.data() + old, kReadBlock, kReadWait);
            buffer_.resize(old + got);
            if (got == 0) return;  // closed before a whole head: nobody to answer
        }
        if (*head_end > kMaxHeadBytes) return refuse(431);
        auto request = parse_head(std::string_view(buffer_).substr(0, *head_end));
        if (!request) return refuse(400);

        body_pos_ = *head_end;
        request->read_some = [this](char* data, std::size_t size) { return read_body(data, size); };

        Response response;
        if (!host_allowed(*request, service.port) ||
            (request->method == "POST" && !origin_allowed(*request, service.port))) {
            response = access_denied();
        } else {
            try {
                response = service.handler(*request);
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
    void refuse(int status) {
        send(error_page(status));
        linger_and_close();
    }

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

    // Body bytes that arrived with the head come first, then the socket.
    std::size_t read_body(char* data, std::size_t size) {
        if (body_pos_ < buffer_.size()) {
            const std::size_t n = std::min(size, buffer_.size() - body_pos_);
            std::copy_n(buffer_.data() + body_pos_, n, data);
            body_pos_ += n;
            if (body_pos_ == buffer_.size()) {
                buffer_.clear();
                buffer_.shrink_to_fit();
                body_pos_ = 0;
            }
            return n;
        }
        return read_some(data, size, kReadWait);
    }

    void write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            error_code ec;
            const std::size_t sent = run_timed(
                [&](auto handler) {
                    socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), handler);
                },
                kWriteWait, ec);
            if (ec) throw boost::system::system_error(ec, "writing the reply");
            bytes.remove_prefix(sent);
        }
    }

    void send(const Response& response) {
        std::string head = response_head(response);
        if (response.body.size() < kJoinBodyBelow) {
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
    std::string buffer_;        // bytes received: the head, then any body bytes that came with it
    std::size_t body_pos_ = 0;  // first body byte in buffer_ not yet handed to the route
};

}  // namespace

void run_server(const ServerOptions& options) {
    if (options.port < 0 || options.port > 65535) {
        throw std::invalid_argument("port out of range: " + std::to_string(options.port));
    }
    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(options.port));
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restarted program listen again while old connections linger in TIME_WAIT; on
    // Linux it never lets two programs listen on the same port.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw boost::system::system_error(
            ec, "cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }

    // Fixed only once listening, so that a failed start leaves a running service's folders be.
    set_service_root(options.root.empty() ? util::app_root() : options.root);
    const int port = acceptor.local_endpoint().port();
    const auto service = std::make_shared<const Service>(
        Service{port, options.handler ? options.handler : handle_request});
    if (options.on_listening) options.on_listening(port);

    for (;;) {
        auto connection = std::make_unique<Connection>();
        acceptor.accept(connection->socket(), ec);
        if (ec) {
            // Out of descriptors, or a connection reset before it was accepted: keep serving,
            // without spinning while the cause lasts.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        try {
            std::thread([connection = std::move(connection), service]() {
                try {
                    connection->serve(*service);
                } catch (...) {
                    // A broken or stalled connection ends here; the service goes on.
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread could be started: the connection is closed unanswered.
        }
    }
}

}  // namespace marloft::web_server
