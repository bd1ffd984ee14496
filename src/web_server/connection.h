// A request served on a thread of its own, once the server thread (server.cpp) has read its
// whole head and admitted it (admission.h): blocking reads of the body and writes of the reply,
// each wait with a time-out, then the rest of what the peer sends read and dropped before the
// socket closes. Only the transport's files know sockets. serve_connection runs on the serving
// thread that owns the connection; response_head is pure, for any thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "web_server/http.h"

namespace marloft::web_server {

// What every serving thread reads and none changes.
struct Service {
    int port;
    std::string access_key;
    // What the access cookie holds (see access.h): drawn per run, not the key, so that a GET
    // is all it allows.
    std::string cookie_key;
    std::function<Response(Request&)> handler;
};

// What the server thread hands to a serving thread: the socket, the bytes received so far (the
// whole head, maybe the start of the body), and the head as parsed there.
struct Arrival {
    boost::asio::ip::tcp::socket::native_handle_type handle;
    std::string received;
    std::size_t head_end;
    Request request;
    // How long the peer may take none of the reply before it is given up on.
    std::chrono::steady_clock::duration write_wait;
};

// Serves the request on the calling thread and closes the socket. What goes wrong with the peer
// (a stall, a reset) ends the connection here; nothing is thrown.
void serve_connection(Arrival arrival, const Service& service) noexcept;

// The status line, Date, Server and the response's own headers, with the blank line after them.
std::string response_head(const Response& response);

}  // namespace marloft::web_server
