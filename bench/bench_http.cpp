// The local service's transport against a bare loopback server measured in the same run:
//  1. one request per connection (connect, request, reply, close), sequentially: the bare
//     server reads the head and writes a fixed reply on a thread per connection, the service
//     parses, checks Host, dispatches and serves a page file;
//  2. an upload streamed through stream_body, against the bare server draining the socket;
//  3. the memory an upload costs: stream_body against _ler_corpo (peak resident size growth).
// Usage: bench_http [requests=2000] [upload_mib=256]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "web_server/routes.h"
#include "web_server/server.h"

namespace {

using namespace marloft::bench;

using namespace marloft;

// The baseline: accept, a thread per connection, read to the blank line (or drain a body until
// the peer closes), write a fixed reply, close.
int start_bare_server() {
    const bench::Listener bound = bench::listen_on_loopback(128, "bare server");
    const int listener = bound.fd;
    // The accept loop and the connection threads are detached and run until the process exits.
    // They capture the descriptors by value because this function returns while they are still
    // running.
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::thread([fd] {
                // One string shared by all connection threads. Its Content-Length of 2 is the
                // length of "ok" and has to change with the body.
                static const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
                std::string head;
                char block[64 * 1024];
                ssize_t n;
                bool head_done = false, answered = false;
                while ((n = ::recv(fd, block, sizeof block, 0)) > 0) {
                    if (head_done) continue;  // an upload: drained and dropped
                    head.append(block, static_cast<std::size_t>(n));
                    // The search covers everything received so far, so a blank line split between
                    // two reads is still found.
                    if (head.find("\r\n\r\n") == std::string::npos) continue;
                    head_done = true;
                    // Body bytes that arrived along with the head stay in `head` and are dropped
                    // with it.
                    if (head.rfind("POST", 0) == 0) continue;  // answered once drained
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    // Stops the send after the loop from replying a second time. The loop itself
                    // goes on reading until the client closes.
                    answered = true;
                    ::shutdown(fd, SHUT_WR);
                }
                // Reached for a POST once the client has shut down its sending side. MSG_NOSIGNAL
                // turns a peer that has already gone into a failed send instead of a SIGPIPE that
                // would end the benchmark.
                if (!answered) ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(fd);
            }).detach();
        }
    }).detach();
    return bound.port;
}

web_server::Response counted(std::uint64_t bytes) {
    return web_server::_json({{"bytes", bytes}});
}

// Adds two upload paths in front of the service's own routes. Both reply with the byte count, so
// they differ only in how the body is taken; page requests fall through to the normal handler.
web_server::Response bench_routes(web_server::Request& request) {
    if (request.path == "/stream") {
        return counted(web_server::stream_body(request, [](std::string_view) {}));
    }
    if (request.path == "/whole") return counted(web_server::_ler_corpo(request).size());
    return web_server::handle_request(request);
}

// Returns the total seconds for `count` requests. Any reply other than 200 ends the program, since
// quick error replies would pass for good timings.
double time_requests(int port, const std::string& request, int count) {
    const testing::HttpClient client(port);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto reply = client.exchange(request);
        if (!reply.answered || reply.status != 200) {
            std::fprintf(stderr, "request failed: %s\n", reply.status_line.c_str());
            std::exit(1);
        }
    }
    return seconds_since(start);
}

// Times an upload from before the connection opens until the reply has been read. The body goes
// out in whole 1 MiB blocks, so `bytes` must be a multiple of 1 MiB to match the declared
// Content-Length.
double time_upload(int port, const std::string& path, std::size_t bytes) {
    const std::string block(1 << 20, 'u');
    const auto start = Clock::now();
    testing::RawConnection connection(port);
    connection.send("POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n");
    for (std::size_t sent = 0; sent < bytes; sent += block.size()) connection.send(block);
    // The bare server answers a POST only at end of stream, so without this both sides would wait
    // for each other.
    connection.shutdown_write();
    const auto reply = connection.read_reply();
    if (!reply.answered) {
        std::fprintf(stderr, "upload failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    // Whole MiB, as time_upload needs: 256 gives 268435456 bytes, sent as 256 blocks.
    const std::size_t upload = (argc > 2 ? std::atoll(argv[2]) : 256) * std::size_t{1 << 20};

    testing::TempDir root;
    std::filesystem::create_directories(root / "www");
    testing::write_file(root.path() / "www" / "index.html", std::string(16 * 1024, 'p'));
    const int service = testing::start_test_server(root.path(), bench_routes);
    const int bare = start_bare_server();
    const std::string host = "127.0.0.1:" + std::to_string(service);

    // Warm both up, then measure.
    time_requests(bare, "GET / HTTP/1.0\r\n\r\n", 50);
    time_requests(service, "GET /index.html HTTP/1.0\r\nHost: " + host + "\r\n\r\n", 50);
    const double bare_requests = time_requests(bare, "GET / HTTP/1.0\r\n\r\n", requests);
    const double page_requests =
        time_requests(service, "GET /index.html HTTP/1.0\r\nHost: " + host + "\r\n\r\n", requests);
    std::printf("requests: %d sequential, one per connection\n", requests);
    std::printf("  bare loopback server     %8.1f us/request (baseline)\n",
                bare_requests / requests * 1e6);
    // Time over time, so a ratio above 1 means that the service is slower. For scale, 0.1 s for
    // 2000 requests prints as 50 us.
    std::printf("  service, 16 KiB page     %8.1f us/request  ratio %.2f\n",
                page_requests / requests * 1e6, page_requests / bare_requests);

    const double bare_upload = time_upload(bare, "/", upload);
    // Read after the bare upload, so the client's own 1 MiB block is already in the peak and is
    // not charged to stream_body.
    const long rss_before_stream = peak_rss_kib();
    const double stream_upload = time_upload(service, "/stream", upload);
    const long stream_growth = peak_rss_kib() - rss_before_stream;
    const double whole_upload = time_upload(service, "/whole", upload);
    // A peak never falls, so the streamed upload has to run before the whole one. With peaks of
    // 20000, 20500 and 282000 KiB, stream_growth is 500 and whole_growth is 261500.
    const long whole_growth = peak_rss_kib() - rss_before_stream - stream_growth;
    const double mib = static_cast<double>(upload) / (1 << 20);
    std::printf("upload: %.0f MiB in one POST\n", mib);
    std::printf("  bare loopback server     %8.0f MiB/s (baseline)\n", mib / bare_upload);
    // Baseline time over service time, the inverse of the request ratio: here a value below 1
    // means that the service is slower.
    std::printf("  service, stream_body     %8.0f MiB/s  ratio %.2f\n", mib / stream_upload,
                bare_upload / stream_upload);
    std::printf("  service, _ler_corpo      %8.0f MiB/s  ratio %.2f\n", mib / whole_upload,
                bare_upload / whole_upload);
    std::printf("peak resident growth during the upload (body %.0f MiB)\n", mib);
    std::printf("  stream_body  %6ld KiB  (%.3f of the body)\n", stream_growth,
                stream_growth / (mib * 1024));
    std::printf("  _ler_corpo   %6ld KiB  (%.3f of the body)\n", whole_growth,
                whole_growth / (mib * 1024));
    return 0;
}
