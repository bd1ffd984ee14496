// Reading a request head: finding where it ends in the bytes received so far, parsing its
// request line and headers, and splitting its target. Our own small parser rather than a
// library's, because a Content-Length made of letters must read as an empty body instead of
// failing the request. Pure; a HeadScanner belongs to one connection thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web_server/http.h"

namespace marloft::web_server {

// Finds the blank line that ends a head in a growing buffer, resuming where the previous call
// stopped so that a head arriving a byte at a time is scanned once. Empty lines before the
// request line are skipped, as RFC 9112 allows. Lines end in LF or CR LF.
class HeadScanner {
  public:
    // Offset just past the blank line ending the head in `buffer` (which holds everything seen
    // so far, appended to between calls), or nullopt while the head is incomplete.
    std::optional<std::size_t> feed(std::string_view buffer);

  private:
    std::size_t pos_ = 0;       // start of the line being read
    std::size_t searched_ = 0;  // bytes before this hold no line feed after pos_
    bool seen_request_line_ = false;
};

// Parses a complete head (request line, header lines, ending blank line optional). Fills method,
// target, path, query and headers; nullopt when the request line or a header line is malformed
// (the transport answers 400).
std::optional<Request> parse_head(std::string_view head);

struct SplitTarget {
    std::string path;
    std::string query;
};

// The fragment ("#" and what follows) is removed first; the path is what comes before the first
// '?', the query what follows it. Nothing is decoded or normalised.
SplitTarget split_target(std::string_view target);

}  // namespace marloft::web_server
