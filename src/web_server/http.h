// Request and response values that the routes see. Only the transport knows sockets: a route
// takes a Request and returns a Response. A route that throws ends its request: the transport
// closes the connection without a reply and goes on serving. One Request per connection
// thread; not shared. The free functions here are pure or work on the caller's Request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_text.h"

namespace marloft::web_server {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target;  // raw request target, as sent
    std::string path;    // target before the first '?', fragment removed, never decoded
    std::string query;   // after the first '?', still percent-encoded; empty without '?'
    std::vector<Header> headers;

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;

    // Reads up to n body bytes from the connection (what the transport already buffered first);
    // returns 0 when the peer closed. Installed by the transport; throws when the peer stalls
    // past the transport's time-out. Use _ler_corpo or stream_body rather than calling it
    // directly: they apply the Content-Length rules.
    std::function<std::size_t(char*, std::size_t)> read_some;

    // True once the client has closed its side of the connection or reset it: nobody is left
    // to read the reply. Installed by the transport (absent elsewhere); cheap, never blocks,
    // and may be called from any thread while the route runs. Meaningful once the body has
    // been read.
    std::function<bool()> peer_gone;
};

// Writes one piece of a streamed body to the client; throws when the client cannot take it.
using BodyWriter = std::function<void(std::string_view)>;

struct Response {
    int status = 200;
    std::vector<Header> headers;  // besides Date and Server, which the transport writes
    std::string body;
    // When set, the body is not `body`: the transport writes the head, then calls this on the
    // connection's thread, which writes the body in pieces as it makes them (the headers must
    // give its Content-Length). What it throws ends the connection mid-reply.
    std::function<void(const BodyWriter&)> stream;
};

// _json: the value as the service's JSON text, with Content-Type and Content-Length.
Response _json(const util::Json& value, int status = 200);

// The server's standard error page for a status (404, 501, 403...).
Response error_page(int status);

// The reason phrase of a status line ("OK", "Not Found"...).
std::string_view reason_phrase(int status);

// The body length that Content-Length announces: decimal digits with optional white space
// around them; a missing, unparsable or negative value gives 0.
std::uint64_t body_length(const Request& request);

// _ler_corpo: the whole request body (Content-Length bytes, fewer if the peer closes first).
std::string _ler_corpo(Request& request);

// The body handed to `sink` in large blocks as it arrives, never held whole; returns the
// number of bytes received. Same length rules as _ler_corpo.
std::uint64_t stream_body(Request& request, const std::function<void(std::string_view)>& sink);

}  // namespace marloft::web_server
