// The transport: accepts on 127.0.0.1, reads one request per connection on a thread of its
// own, applies the access checks, hands the request to the routes and writes the reply. The
// only file that knows sockets. See server.h.
#include "web_server/server.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "util/app_paths.h"
#include "util/private_temp.h"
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

// ---- limits -------------------------------------------------------------------------------
// A request head larger than this is refused (431): no page of ours sends one, and an endless
// head must not grow a buffer without bound.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A whole request head must arrive within this time of the connection, however it trickles:
// the page sends its heads at once, and a client that sends a byte now and then must not keep
// a connection forever.
constexpr auto kHeadDeadline = std::chrono::seconds(30);
// Connections waiting for their head cost a socket and a small buffer on the server thread, no
// thread of their own. Beyond this many open connections (waiting or served), a new one is
// answered 503 and closed, so that descriptors cannot run out for the connections served.
constexpr std::size_t kMaxOpenConnections = 512;
// Requests served at once, each on a thread of its own. The page needs a handful (a browser
// opens at most six connections to one host, plus an upload); a burst beyond this is answered
// 503 at once instead of starting a thread for each.
constexpr int kMaxServedAtOnce = 64;
// A body must arrive at this average rate, after a grace period for its start: enough for any
// disk a browser reads a file from, and a peer that sends a byte every few seconds is given up
// on instead of holding a thread for the life of the program.
constexpr std::uint64_t kMinBodyBytesPerSecond = 16 * 1024;
constexpr auto kBodyGrace = std::chrono::seconds(30);
// A peer that sends nothing for this long while we wait for its body is given up on, whatever
// its average rate so far.
constexpr auto kReadWait = std::chrono::seconds(60);
// A peer that takes none of our reply for this long is given up on. Longer than reads: a media
// element may stop reading a long preview while the user pauses it.
constexpr auto kWriteWait = std::chrono::minutes(10);
// After the reply, the rest of what the peer sent (an unread body) is read and dropped until
// it closes, for at most these waits. Closing with unread bytes would make the kernel reset the
// connection, and the peer could lose the reply it has not read yet.
constexpr auto kLingerWait = std::chrono::seconds(2);
constexpr auto kLingerTotal = std::chrono::seconds(10);
// Heads are read in small blocks: most connections waiting for one send a few hundred bytes.
constexpr std::size_t kHeadBlock = 4 * 1024;
// Small replies go out in one write with their head.
constexpr std::size_t kJoinBodyBelow = 64 * 1024;
constexpr std::string_view kServerName = "Marloft/1.0";

struct Service {
    int port;
    std::string access_key;
    // What the access cookie holds (see access.h): drawn per run, not the key, so that a GET
    // is all it allows.
    std::string cookie_key;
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

// Sockets must not outlive this program in its children (ffmpeg, the folder opener): a child
// holding the listening socket keeps the port, one holding a connection keeps the client
// waiting. Asio opens them inheritable; the launcher also closes all but a child's streams.
template <class Socket>
void close_on_exec(Socket& socket) {
#ifdef _WIN32
    const SOCKET handle = socket.native_handle();
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#else
    const int fd = socket.native_handle();
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
#endif
}

// What the server thread hands to a serving thread: the socket, and the bytes received so far
// (the whole head, maybe the start of the body).
struct Arrival {
    tcp::socket::native_handle_type handle;
    std::string received;
    std::size_t head_end;
};

// A request served on a thread of its own: blocking reads and writes with a time-out on each
// wait. The socket lives on the thread's own io_context, run only by that thread.
class Connection {
  public:
    explicit Connection(Arrival arrival)
        : io_(1), socket_(io_), buffer_(std::move(arrival.received)), head_end_(arrival.head_end) {
        socket_.assign(tcp::v4(), arrival.handle);
    }

    void serve(const Service& service) {
        if (head_end_ > kMaxHeadBytes) return refuse(431);
        auto request = parse_head(std::string_view(buffer_).substr(0, head_end_));
        if (!request) return refuse(400);

        body_pos_ = head_end_;
        request->read_some = [this](char* data, std::size_t size) { return read_body(data, size); };
        request->peer_gone = [this] { return peer_closed(); };

        Response response;
        if (!host_allowed(*request, service.port) || !origin_allowed(*request, service.port) ||
            !fetch_site_allowed(*request)) {
            response = access_denied();
        } else if (needs_access_key(*request) &&
                   !access_key_allowed(*request, service.access_key, service.cookie_key,
                                       service.port)) {
            response = access_key_missing();
        } else if (asks_for_access_cookie(*request)) {
            response = access_cookie_granted(service.cookie_key, service.port);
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
                kWriteWait, ec);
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
    std::string buffer_;        // bytes received: the head, then any body bytes that came with it
    std::size_t head_end_;      // end of the head in buffer_
    std::size_t body_pos_ = 0;  // first body byte in buffer_ not yet handed to the route
    bool body_started_ = false;
    Clock::time_point body_start_;
    std::uint64_t body_received_ = 0;
};

// ---- the server thread: accepting, and waiting for heads ---------------------------------------

// Everything here runs on the server thread, which runs `io`; only `served` is shared with the
// serving threads.
class Acceptor {
  public:
    Acceptor(asio::io_context& io, tcp::acceptor& acceptor, std::shared_ptr<const Service> service)
        : io_(io), acceptor_(acceptor), retry_(io), service_(std::move(service)) {}

    void start() { accept_next(); }

  private:
    // One connection whose head has not arrived whole yet.
    struct Waiting : std::enable_shared_from_this<Waiting> {
        Waiting(tcp::socket s, asio::io_context& io) : socket(std::move(s)), deadline(io) {}
        tcp::socket socket;
        asio::steady_timer deadline;
        std::string received;
        HeadScanner scanner;
        bool done = false;
    };

    void accept_next() {
        acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
            if (ec) {
                // Out of descriptors, or a connection reset before it was accepted: keep
                // serving, without spinning while the cause lasts.
                retry_.expires_after(std::chrono::milliseconds(10));
                retry_.async_wait([this](const error_code&) { accept_next(); });
                return;
            }
            close_on_exec(socket);
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (open_ + static_cast<std::size_t>(served_->load()) >= kMaxOpenConnections) {
                refuse_at_once(socket, 503);
            } else {
                wait_for_head(std::make_shared<Waiting>(std::move(socket), io_));
            }
            accept_next();
        });
    }

    void wait_for_head(std::shared_ptr<Waiting> w) {
        ++open_;
        w->deadline.expires_after(kHeadDeadline);
        w->deadline.async_wait([this, w](const error_code& ec) {
            if (ec || w->done) return;
            // The whole head did not come in time: the client is told, and the socket closed.
            finish(*w);
            refuse_at_once(w->socket, 408);
        });
        read_more(std::move(w));
    }

    void read_more(std::shared_ptr<Waiting> w) {
        const std::size_t old = w->received.size();
        w->received.resize(old + kHeadBlock);
        w->socket.async_read_some(
            asio::buffer(w->received.data() + old, kHeadBlock),
            [this, w, old](const error_code& ec, std::size_t got) {
                if (w->done) return;  // the deadline passed while this read was pending
                w->received.resize(old + got);
                if (ec) {
                    // Closed or reset before a whole head: nobody to answer.
                    finish(*w);
                    error_code ignored;
                    w->socket.close(ignored);
                    return;
                }
                const auto head_end = w->scanner.feed(w->received);
                if (!head_end) {
                    if (w->received.size() > kMaxHeadBytes) {
                        finish(*w);
                        refuse_at_once(w->socket, 431);
                        return;
                    }
                    read_more(w);
                    return;
                }
                finish(*w);
                hand_over(*w, *head_end);
            });
    }

    // The connection leaves the waiting state: its deadline is cancelled and it no longer
    // counts as open here (a served connection counts in `served`).
    void finish(Waiting& w) {
        w.done = true;
        w.deadline.cancel();
        --open_;
    }

    void hand_over(Waiting& w, std::size_t head_end) {
        if (served_->load() >= kMaxServedAtOnce) return refuse_at_once(w.socket, 503);
        error_code ec;
        const auto handle = w.socket.release(ec);
        if (ec) return;
        Arrival arrival{handle, std::move(w.received), head_end};
        ++*served_;
        try {
            std::thread([arrival = std::move(arrival), service = service_,
                         served = served_]() mutable {
                try {
                    Connection connection(std::move(arrival));
                    connection.serve(*service);
                } catch (...) {
                    // A broken or stalled connection ends here; the service goes on.
                }
                --*served;
            }).detach();
        } catch (const std::system_error&) {
            // No thread could be started: the connection is closed unanswered.
            --*served_;
            tcp::socket orphan(io_);
            orphan.assign(tcp::v4(), arrival.handle, ec);
        }
    }

    // Answers with an error page in one try, without waiting on the peer, and closes: for
    // connections refused before they cost a thread. The page is small enough for the socket's
    // send buffer of a fresh connection.
    static void refuse_at_once(tcp::socket& socket, int status) {
        const Response page = error_page(status);
        const std::string bytes = response_head(page) + page.body;
        error_code ec;
        socket.non_blocking(true, ec);
        if (!ec) socket.write_some(asio::buffer(bytes), ec);
        socket.shutdown(tcp::socket::shutdown_send, ec);
        socket.close(ec);
    }

    asio::io_context& io_;
    tcp::acceptor& acceptor_;
    asio::steady_timer retry_;
    std::shared_ptr<const Service> service_;
    std::size_t open_ = 0;  // connections waiting for their head
    std::shared_ptr<std::atomic<int>> served_ = std::make_shared<std::atomic<int>>(0);
};

error_code listen_on(tcp::acceptor& acceptor, int port) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(port));
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) close_on_exec(acceptor);
#ifndef _WIN32
    // Lets a restarted program listen again while old connections linger in TIME_WAIT; on
    // Linux it never lets two programs listen on the same port.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

}  // namespace

void run_server(const ServerOptions& options) {
    if (options.port < 0 || options.port > 65535) {
        throw std::invalid_argument("port out of range: " + std::to_string(options.port));
    }
    if (!valid_access_key(options.access_key)) {
        throw std::invalid_argument("the access key must be 16 to 128 letters, digits, - or _");
    }
    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    error_code ec = listen_on(acceptor, options.port);
    if (ec && options.fallback_to_free_port && options.port != 0) {
        // Another program holds the port: a free one serves as well, since the window loads
        // whatever port this server holds, never the one it asked for.
        acceptor = tcp::acceptor(io);
        ec = listen_on(acceptor, 0);
    }
    if (ec) {
        throw boost::system::system_error(
            ec, "cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }

    // Fixed only once listening, so that a failed start leaves a running service's folders be.
    set_service_root(options.root.empty() ? util::app_root() : options.root);
    try {
        // Made now, so that its lock tells later runs this one is alive; an upload reports
        // the failure if it persists.
        util::private_temp_dir();
    } catch (const std::exception&) {
    }
    const int port = acceptor.local_endpoint().port();
    const auto service = std::make_shared<const Service>(
        Service{port, options.access_key, new_access_key(),
                options.handler ? options.handler : handle_request});
    if (options.on_listening) options.on_listening(port);

    Acceptor accepting(io, acceptor, service);
    accepting.start();
    for (;;) io.run();
}

}  // namespace marloft::web_server
