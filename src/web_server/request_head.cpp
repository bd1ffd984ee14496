// Reading a request head. See request_head.h.
#include "web_server/request_head.h"

#include <algorithm>
#include <vector>

namespace marloft::web_server {
namespace {

// Finds the end of a request head in a growing buffer and turns a complete head into a Request.
// HeadScanner::feed is called with the same buffer as it grows and gives the length of the head
// once its blank line is there; parse_head then works on those bytes without keeping state. Both
// accept LF and CR LF and skip empty lines before the request line, so they agree on where the
// head starts. The helpers return views into the caller's text, and parse_head copies what it
// keeps into the Request.
bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_space_or_tab(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space_or_tab(s.back())) s.remove_suffix(1);
    return s;
}

// A header name is an RFC 9110 token: visible ASCII without separators.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("\"(),/:;<=>?@[\\]{}").find(ch) != std::string_view::npos)
            return false;
    }
    return true;
}

// Runs of blanks count as one separator and those at the ends yield no word: " GET  /a " gives
// "GET" and "/a". The views are valid as long as the text behind `s`.
std::vector<std::string_view> split_blanks(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space_or_tab(s[i])) ++i;
        std::size_t j = i;
        while (j < s.size() && !is_space_or_tab(s[j])) ++j;
        if (j > i) words.push_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

// HTTP/1.x only: the service speaks HTTP/1.0 and answers 1.0 and 1.1 clients alike.
bool is_http1_version(std::string_view v) {
    return v.size() == 8 && v.substr(0, 7) == "HTTP/1." && v[7] >= '0' && v[7] <= '9';
}

}  // namespace

std::optional<std::size_t> HeadScanner::feed(std::string_view buffer) {
    while (pos_ < buffer.size()) {
        // After a complete line pos_ has moved past searched_, and after an incomplete one
        // searched_ is ahead; the larger is where unread bytes begin.
        const std::size_t nl = buffer.find('\n', std::max(pos_, searched_));
        if (nl == std::string_view::npos) {
            // Bytes of an unfinished line are not searched again when more arrive.
            searched_ = buffer.size();
            return std::nullopt;
        }
        std::string_view line = buffer.substr(pos_, nl - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = nl + 1;
        if (line.empty()) {
            // For "GET / HTTP/1.1\r\n\r\n" the first line moves pos_ to 16, and the empty one
            // moves it to 18, which is returned. An empty line before any request line is passed
            // over.
            if (seen_request_line_) return pos_;
            continue;
        }
        seen_request_line_ = true;
    }
    return std::nullopt;
}

std::optional<Request> parse_head(std::string_view head) {
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < head.size();) {
        std::size_t nl = head.find('\n', pos);
        // The last line may lack its line feed; it then runs to the end of the text.
        if (nl == std::string_view::npos) nl = head.size();
        std::string_view line = head.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    std::size_t i = 0;
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i == lines.size()) return std::nullopt;

    const auto words = split_blanks(lines[i]);
    // Exactly three words are required, so a request line without a version or with a blank inside
    // its target is rejected.
    if (words.size() != 3 || !is_token(words[0]) || !is_http1_version(words[2])) {
        return std::nullopt;
    }
    Request request;
    request.method = std::string(words[0]);
    request.target = std::string(words[1]);
    auto split = split_target(request.target);
    request.path = std::move(split.path);
    request.query = std::move(split.query);

    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string_view line = lines[i];
        if (is_space_or_tab(line.front())) {
            // An obsolete folded line continues the previous header's value.
            if (request.headers.empty()) return std::nullopt;
            const auto more = trim_blanks(line);
            if (!more.empty()) {
                // Joined with one space, so "X: a" followed by "  b" reads "a b"; a value still
                // empty gets no leading space.
                auto& value = request.headers.back().value;
                if (!value.empty()) value.push_back(' ');
                value.append(more);
            }
            continue;
        }
        // Only the first colon separates, so "Host: localhost:8080" keeps "localhost:8080" as its
        // value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        // The name is not trimmed first, so a blank before the colon, as in "Host : x", fails the
        // whole head.
        if (!is_token(name)) return std::nullopt;
        // Repeated names stay as separate entries in the order received.
        request.headers.push_back(
            {std::string(name), std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return request;
}

SplitTarget split_target(std::string_view target) {
    // Cutting at '#' first keeps a '?' inside the fragment from starting a query: "/a#b?c" gives
    // path "/a" and an empty query.
    const std::size_t hash = target.find('#');
    if (hash != std::string_view::npos) target = target.substr(0, hash);
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return {std::string(target), {}};
    return {std::string(target.substr(0, question)), std::string(target.substr(question + 1))};
}

}  // namespace marloft::web_server
