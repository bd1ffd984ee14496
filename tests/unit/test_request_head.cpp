// Request heads: where they end, how they parse, how targets split.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web_server/request_head.h"

namespace marloft::web_server {
namespace {

// Follows a request from raw bytes to its parts: the scanner finds where the head ends, the parser
// reads the request line and headers, and the target is split into path and query. The end is an
// offset from the start of the buffer, so empty lines before the request line count too: four such
// bytes plus an 18-byte head give 22. An unfinished or refused head yields an empty optional.
struct ScanCase {
    std::string bytes;
    std::optional<std::size_t> end;
};

TEST(HeadScanner, FindsTheEndWholeOrByteByByte) {
    const std::vector<ScanCase> cases = {
        {"GET / HTTP/1.0\r\n\r\nBODY", 18},
        {"GET / HTTP/1.0\n\nBODY", 16},
        {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", 27},
        {"\r\n\r\nGET / HTTP/1.0\r\n\r\n", 22},  // empty lines before the request line
        {"GET / HTTP/1.0\r\nHost: a\r\n", std::nullopt},
        {"GET / HTTP/1.0", std::nullopt},
        {"\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        HeadScanner whole;
        EXPECT_EQ(whole.feed(c.bytes), c.end) << c.bytes;

        // One scanner sees a buffer that grows by a byte, not the new byte alone, so its offsets
        // still count from the start. In the first case the loop stops after 18 bytes and the body
        // is never fed.
        HeadScanner pieces;
        std::string buffer;
        std::optional<std::size_t> end;
        for (const char ch : c.bytes) {
            buffer.push_back(ch);
            end = pieces.feed(buffer);
            if (end) break;
        }
        EXPECT_EQ(end, c.end) << "byte by byte: " << c.bytes;
    }
}

TEST(ParseHead, ReadsRequestLineAndHeaders) {
    const auto request = parse_head(
        "POST /api/processar?nome=a%20b.mp3#x HTTP/1.1\r\n"
        "Host: 127.0.0.1:8765\r\n"
        "Content-Length:   12  \r\n"
        "X-Folded: first\r\n"
        "  second\r\n"
        "Empty:\r\n"
        "\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/api/processar?nome=a%20b.mp3#x");
    EXPECT_EQ(request->path, "/api/processar");
    EXPECT_EQ(request->query, "nome=a%20b.mp3");
    // The folded line continues X-Folded instead of counting as a header, so five lines give four
    // headers.
    ASSERT_EQ(request->headers.size(), 4u);
    EXPECT_EQ(request->headers[1].value, "12");
    // The line break and the indent before "second" shrink to a single space.
    EXPECT_EQ(request->headers[2].value, "first second");
    EXPECT_EQ(request->headers[3].value, "");
    EXPECT_EQ(request->header("content-length"), "12");
    // An absent header gives no value, which callers can tell from the empty text of "Empty:".
    EXPECT_EQ(request->header("missing"), std::nullopt);
}

TEST(ParseHead, RefusesMalformedHeads) {
    const std::vector<std::string> bad = {
        "",
        "GET /\r\n\r\n",           // HTTP/0.9 form
        "GET / HTTP/2.0\r\n\r\n",  // not HTTP/1.x
        "GET / FTP/1.0\r\n\r\n",
        "GET / HTTP/1.0 extra\r\n\r\n",
        "G(T / HTTP/1.0\r\n\r\n",  // method is not a token
        "GET / HTTP/1.0\r\nNoColon\r\n\r\n",
        "GET / HTTP/1.0\r\n: no name\r\n\r\n",
        "GET / HTTP/1.0\r\nBad Name: x\r\n\r\n",
        "GET / HTTP/1.0\r\n folded-first: x\r\n\r\n",  // continuation with nothing to continue
    };
    for (const auto& head : bad) EXPECT_FALSE(parse_head(head)) << head;
}

TEST(ParseHead, ToleratesExtraBlanksAndBareLineFeeds) {
    // Names match in any case, and a value needs no blank after its colon.
    const auto request = parse_head("\r\nGET   /x   HTTP/1.0\nHost:a\n\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, "/x");
    EXPECT_EQ(request->header("HOST"), "a");
}

TEST(SplitTarget, KeepsTheTargetUndecoded) {
    struct Case {
        std::string target, path, query;
    };
    // The fragment is cut off before the question mark is looked for, so "/a#frag?x=1" has no
    // query. Only the first question mark divides: "/a?x?y" gives "x?y". Escapes, plus signs and
    // ".." pass through unchanged.
    const std::vector<Case> cases = {
        {"/", "/", ""},
        {"/a?b=1", "/a", "b=1"},
        {"/a?", "/a", ""},
        {"/a?x?y", "/a", "x?y"},
        {"/a#frag?x=1", "/a", ""},
        {"/a?x=1#frag", "/a", "x=1"},
        {"/%69ndex.html?n=%C3%A9+x", "/%69ndex.html", "n=%C3%A9+x"},
        {"//x/../y;p", "//x/../y;p", ""},
        {"http://127.0.0.1:8765/a?b", "http://127.0.0.1:8765/a", "b"},
    };
    for (const auto& c : cases) {
        const auto split = split_target(c.target);
        EXPECT_EQ(split.path, c.path) << c.target;
        EXPECT_EQ(split.query, c.query) << c.target;
    }
}

}  // namespace
}  // namespace marloft::web_server
