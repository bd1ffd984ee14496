// The transport's server thread: accepts on 127.0.0.1, reads each connection's head, applies
// the access checks and the limits, answers what it refuses, and hands each request it admits
// to a thread of its own (connection.h), which runs the routes and writes the reply. Only the
// transport's files know sockets. See server.h.
#include "web_server/server.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <stdexcept>
#include <thread>

#include "util/app_paths.h"
#include "util/private_temp.h"
#include "web_server/access.h"
#include "web_server/admission.h"
#include "web_server/connection.h"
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
// Open connections of every kind: waiting for their head, answered and draining, or served.
// Beyond this many the descriptors could run out for the connections served (and Windows'
// select() reactor watches at most 1024 sockets on the server thread), so a new
// connection takes the place of the oldest one that has not sent a whole head (an answered one
// first): a client without the key that opens connections and sends nothing only pushes out its
// own older ones, while the page's requests, whose heads come at once, are admitted in between.
// Connections that wait cost a socket and a small buffer on the server thread, no thread.
constexpr std::size_t kMaxOpenConnections = 512;
// Requests served at once, each on a thread of its own, per lane (admission.h); a request that
// finds its lane full is answered 503 at once instead of starting a thread for it. The keyed
// lane is the page's: a browser opens at most six connections to one host, plus an upload, and a
// batch or a script may send many more. Progress and Cancel have a lane of their own, so that
// they get through while the keyed lane is full of uploads. Requests without the key are only
// ever for the page's files, a few dozen small ones when it loads, six at a time.
constexpr int kMaxKeyedAtOnce = 64;
constexpr int kMaxControlAtOnce = 16;
constexpr int kMaxOpenAtOnce = 16;
// A peer that takes none of our reply for this long is given up on. Long for requests with the
// key: a media element may stop reading a long preview while the user pauses it. The page's
// files are small and read at once, and a client without the key must not hold a thread of its
// lane by not reading.
constexpr auto kKeyedWriteWait = std::chrono::minutes(10);
constexpr auto kOpenWriteWait = std::chrono::seconds(30);
// A request refused on the server thread is answered at once, and what the peer still sends
// (the body of a refused upload) is read and dropped on that thread until it closes, for at most
// these waits, instead of closing with unread bytes, which makes the kernel reset the connection
// and the peer lose the reply it has not read yet.
constexpr auto kDrainWait = std::chrono::seconds(2);
constexpr auto kDrainTotal = std::chrono::seconds(10);
// Heads are read in small blocks: most connections waiting for one send a few hundred bytes.
constexpr std::size_t kHeadBlock = 4 * 1024;
constexpr std::size_t kDrainBlock = 64 * 1024;

// In the order of Lane.
constexpr std::array<int, LANE_COUNT> kLaneLimits = {kMaxKeyedAtOnce, kMaxControlAtOnce,
                                                     kMaxOpenAtOnce};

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

// Requests served now, per lane; shared with the serving threads, which give their place back.
struct LaneCounts {
    std::array<std::atomic<int>, LANE_COUNT> in_use{};

    int total() const {
        int n = 0;
        for (const auto& c : in_use) n += c.load();
        return n;
    }
};

// ---- the server thread: accepting, waiting for heads, admitting and refusing -----------------

// Everything here runs on the server thread, which runs `io`; only the lane counts are shared
// with the serving threads.
class Acceptor {
  public:
    Acceptor(asio::io_context& io, tcp::acceptor& acceptor, std::shared_ptr<const Service> service)
        : io_(io), acceptor_(acceptor), retry_(io), service_(std::move(service)) {}

    void start() { accept_next(); }

  private:
    struct Pending;
    using Table = std::list<std::shared_ptr<Pending>>;

    // A connection on the server thread: waiting for its whole head, or answered and draining.
    // At most one read of it is under way at a time; its handler looks at the state it finds.
    struct Pending {
        Pending(tcp::socket s, asio::io_context& io) : socket(std::move(s)), timer(io) {}
        tcp::socket socket;
        asio::steady_timer timer;  // the head's deadline, then the drain's waits
        std::string received;
        HeadScanner scanner;
        bool reading = false;  // a read is under way
        bool draining = false;
        bool gone = false;  // closed or handed over: out of both tables
        Table::iterator place;
        Clock::time_point drain_end;
    };

    std::size_t open_connections() const {
        return waiting_.size() + draining_.size() + static_cast<std::size_t>(lanes_->total());
    }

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
            make_room();
            if (open_connections() >= kMaxOpenConnections) {
                answer_at_once(socket, error_page(503));
                socket.close(ignored);
            } else {
                wait_for_head(std::make_shared<Pending>(std::move(socket), io_));
            }
            accept_next();
        });
    }

    // At the limit, the oldest answered connection goes, else the oldest one still waiting for
    // its head, which is told the service is busy.
    void make_room() {
        while (open_connections() >= kMaxOpenConnections) {
            if (!draining_.empty()) {
                close(draining_.front());
            } else if (!waiting_.empty()) {
                const auto oldest = waiting_.front();
                answer_at_once(oldest->socket, error_page(503));
                close(oldest);
            } else {
                return;  // every one is served
            }
        }
    }

    void wait_for_head(std::shared_ptr<Pending> p) {
        p->place = waiting_.insert(waiting_.end(), p);
        p->timer.expires_after(kHeadDeadline);
        p->timer.async_wait([this, p](const error_code& ec) {
            if (ec || p->gone || p->draining) return;
            // The whole head did not come in time: the client is told, and what it still sends
            // is dropped. The read under way finds the connection draining.
            refuse(p, error_page(408));
        });
        read_next(std::move(p));
    }

    void read_next(std::shared_ptr<Pending> p) {
        p->reading = true;
        if (p->draining) {
            // What is read is dropped: one buffer serves every draining connection, as only
            // this thread reads into it.
            p->socket.async_read_some(asio::buffer(drain_sink_),
                                      [this, p](const error_code& ec, std::size_t) {
                                          p->reading = false;
                                          if (p->gone) return;
                                          if (ec) return close(p);
                                          drained_some(p);
                                      });
            return;
        }
        const std::size_t old = p->received.size();
        p->received.resize(old + kHeadBlock);
        p->socket.async_read_some(asio::buffer(p->received.data() + old, kHeadBlock),
                                  [this, p, old](const error_code& ec, std::size_t got) {
                                      p->reading = false;
                                      if (p->gone) return;
                                      p->received.resize(old + got);
                                      // Closed, reset, or with nothing more to say once answered:
                                      // done.
                                      if (ec) return close(p);
                                      if (p->draining) {
                                          // Answered (408) while this read was under way.
                                          p->received = std::string();
                                          return drained_some(p);
                                      }
                                      const auto head_end = p->scanner.feed(p->received);
                                      if (!head_end) {
                                          if (p->received.size() > kMaxHeadBytes)
                                              return refuse(p, error_page(431));
                                          return read_next(p);
                                      }
                                      if (*head_end > kMaxHeadBytes)
                                          return refuse(p, error_page(431));
                                      admit_head(p, *head_end);
                                  });
    }

    // A whole head: refused here, or handed to a serving thread of its lane.
    void admit_head(const std::shared_ptr<Pending>& p, std::size_t head_end) {
        auto request = parse_head(std::string_view(p->received).substr(0, head_end));
        if (!request) return refuse(p, error_page(400));
        Admission admission =
            admit(*request, service_->port, service_->access_key, service_->cookie_key);
        if (admission.refusal) return refuse(p, std::move(*admission.refusal));
        const auto lane = static_cast<std::size_t>(admission.lane);
        if (lanes_->in_use[lane].load() >= kLaneLimits[lane]) return refuse(p, error_page(503));

        error_code ec;
        const auto handle = p->socket.release(ec);
        leave_table(p);
        if (ec) return;
        Arrival arrival{handle, std::move(p->received), head_end, std::move(*request),
                        admission.lane == Lane::open ? Clock::duration(kOpenWriteWait)
                                                     : Clock::duration(kKeyedWriteWait)};
        ++lanes_->in_use[lane];
        try {
            std::thread([arrival = std::move(arrival), service = service_, lanes = lanes_,
                         lane]() mutable {
                serve_connection(std::move(arrival), *service);
                --lanes->in_use[lane];
            }).detach();
        } catch (const std::system_error&) {
            // No thread could be started: the connection is closed unanswered.
            --lanes_->in_use[lane];
            tcp::socket orphan(io_);
            orphan.assign(tcp::v4(), arrival.handle, ec);
        }
    }

    // Answers and starts draining. A read may still be under way (the deadline's 408); else one
    // is started.
    void refuse(const std::shared_ptr<Pending>& p, const Response& response) {
        answer_at_once(p->socket, response);
        error_code ec;
        p->socket.shutdown(tcp::socket::shutdown_send, ec);
        waiting_.erase(p->place);
        p->place = draining_.insert(draining_.end(), p);
        p->draining = true;
        p->drain_end = Clock::now() + kDrainTotal;
        arm_drain_wait(p);
        if (!p->reading) read_next(p);
    }

    void drained_some(const std::shared_ptr<Pending>& p) {
        arm_drain_wait(p);
        read_next(p);
    }

    // The connection is closed once the peer is silent for kDrainWait, or at the drain's end.
    void arm_drain_wait(const std::shared_ptr<Pending>& p) {
        p->timer.expires_at(std::min(Clock::now() + kDrainWait, p->drain_end));
        p->timer.async_wait([this, p](const error_code& ec) {
            if (ec || p->gone) return;
            close(p);
        });
    }

    void leave_table(const std::shared_ptr<Pending>& p) {
        p->gone = true;
        p->timer.cancel();
        (p->draining ? draining_ : waiting_).erase(p->place);
    }

    void close(const std::shared_ptr<Pending>& p) {
        leave_table(p);
        error_code ignored;
        p->socket.close(ignored);
    }

    // Writes an error page in one try, without waiting on the peer: the page is small enough for
    // the socket's send buffer of a fresh connection.
    static void answer_at_once(tcp::socket& socket, const Response& response) {
        const std::string bytes = response_head(response) + response.body;
        error_code ec;
        socket.non_blocking(true, ec);
        if (!ec) socket.write_some(asio::buffer(bytes), ec);
    }

    asio::io_context& io_;
    tcp::acceptor& acceptor_;
    asio::steady_timer retry_;
    std::shared_ptr<const Service> service_;
    Table waiting_;   // connections waiting for their head, oldest first
    Table draining_;  // connections answered here, oldest first
    std::array<char, kDrainBlock> drain_sink_;
    std::shared_ptr<LaneCounts> lanes_ = std::make_shared<LaneCounts>();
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
