// Body lengths, the body reader and the JSON reply, on Request values with a scripted
// connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "web_server/http.h"

namespace marloft::web_server {
namespace {

// nullopt leaves the header out altogether, while an empty string sends one with an empty value;
// the table below covers both.
Request with_length(std::optional<std::string> value) {
    Request request;
    if (value) request.headers.push_back({"Content-Length", *value});
    return request;
}

// Zero is the answer for a missing header, a malformed one and a real zero alike, so a caller
// cannot tell these apart from the length.
TEST(BodyLength, ParsesDigitsAndTreatsEverythingElseAsEmpty) {
    struct Case {
        std::optional<std::string> header;
        std::uint64_t length;
    };
    // White space around the number is dropped but not inside it, and one leading plus is
    // accepted. The largest 64-bit value is kept whole; one more gives 0 instead of wrapping or
    // being clamped.
    const std::vector<Case> cases = {
        {std::nullopt, 0},
        {"5", 5},
        {" 5 ", 5},
        {"\t7\t", 7},
        {"0012", 12},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},  // past 64 bits: could never arrive
        {"-5", 0},
        {"-0", 0},
        {"abc", 0},
        {"5x", 0},
        {"1 2", 0},
        {"", 0},
        {"+", 0},
        {"٣", 0},  // a non-ASCII digit is not a decimal digit here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_length(with_length(c.header)), c.length) << c.header.value_or("(none)");
    }
}

TEST(BodyLength, UsesTheFirstHeaderWhateverItsCase) {
    Request request;
    // The two values differ so that the result shows which header was used: 3 means the first, 9
    // would mean that the exact spelling was preferred.
    request.headers = {{"content-length", "3"}, {"Content-Length", "9"}};
    EXPECT_EQ(body_length(request), 3u);
}

// A connection that holds `available` bytes, hands them out at most `chunk` at a time, and then
// reports end-of-file if `closes`, or fails the test when asked for more (a real peer would
// leave the reader waiting).
struct ScriptedPeer {
    std::string available;
    // Smaller than the bodies in the table below, so a reader that stops after one call fails: ten
    // bytes need at least four calls, such as 3, 3, 3 and 1.
    std::size_t chunk = 3;
    bool closes = false;
    // Index of the next byte to hand out; it never passes the end of available, because each read
    // is capped by what is left.
    std::size_t position = 0;
    // Counts calls that return 0 as well, so a value of 0 proves that the connection was not
    // touched.
    int calls = 0;

    // The callback keeps a pointer to this object, so the peer must outlive the reads made through
    // the request and must not be moved after attaching.
    void attach(Request& request) {
        request.read_some = [this](char* data, std::size_t size) -> std::size_t {
            ++calls;
            // A read of size 0 would return 0, which the reader could not tell from end-of-file.
            EXPECT_GT(size, 0u);
            if (position == available.size()) {
                EXPECT_TRUE(closes) << "reader asked for bytes the peer never sends";
                return 0;
            }
            // The cap by size keeps the copy inside the caller's buffer. With size and chunk above
            // zero the result is at least 1, so 0 is returned only at the end.
            const std::size_t n = std::min({size, chunk, available.size() - position});
            std::copy_n(available.data() + position, n, data);
            position += n;
            return n;
        };
    }
};

TEST(LerCorpo, ReadsExactlyTheAnnouncedBytes) {
    struct Case {
        std::optional<std::string> length;
        std::string sent;
        bool closes;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"10", "0123456789", false, "0123456789"},
        {"4", "0123456789", false, "0123"},       // the rest is not the body
        {"10", "0123", true, "0123"},             // peer closed first: what came is the body
        {std::nullopt, "0123456789", false, ""},  // no length: nothing is read
        {"abc", "0123456789", false, ""},
        {"-3", "0123456789", false, ""},
    };
    for (const auto& c : cases) {
        Request request = with_length(c.length);
        ScriptedPeer peer{c.sent, 3, c.closes};
        peer.attach(request);
        EXPECT_EQ(_ler_corpo(request), c.body) << c.length.value_or("(none)");
        if (c.body.empty()) {
            EXPECT_EQ(peer.calls, 0) << "an empty body must not touch the connection";
        }
    }
}

TEST(StreamBody, HandsOverALargeBodyInBlocksWithoutReadingPastIt) {
    std::string sent(3 * 1024 * 1024 + 17, '\0');
    // The i / 7 term shifts the pattern as it goes, so blocks that are lost, repeated or swapped
    // change the text.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 7);
    Request request = with_length(std::to_string(sent.size()));
    // As the peer does not close, asking for a single byte past the announced length fails the
    // test.
    ScriptedPeer peer{sent, 1 << 20, false};
    peer.attach(request);

    std::string received;
    std::size_t largest_block = 0;
    const auto total = stream_body(request, [&](std::string_view block) {
        largest_block = std::max(largest_block, block.size());
        received.append(block);
    });
    EXPECT_EQ(total, sent.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MB.
    EXPECT_TRUE(received == sent);
    EXPECT_LT(largest_block, sent.size()) << "the body must arrive in blocks";
}

TEST(Json, WritesBytesAndLengthOfTheUtf8Text) {
    const Response response = _json({{"error", "rota não encontrada"}}, 404);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "{\"error\": \"rota não encontrada\"}");
    // An assertion that ends the test here, since the lines below index into the list.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.headers[0].name, "Content-Type");
    EXPECT_EQ(response.headers[0].value, "application/json; charset=utf-8");
    EXPECT_EQ(response.headers[1].name, "Content-Length");
    // Bytes, not characters: the text has 32 characters, and the ã takes two bytes in UTF-8.
    EXPECT_EQ(response.headers[1].value, "33");
}

TEST(ErrorPage, IsAnHtmlPageWithItsLength) {
    for (const int status : {400, 403, 404, 431, 501}) {
        const Response page = error_page(status);
        EXPECT_EQ(page.status, status);
        EXPECT_NE(page.body.find(std::to_string(status)), std::string::npos);
        ASSERT_EQ(page.headers.size(), 2u);
        EXPECT_EQ(page.headers[0].value, "text/html; charset=utf-8");
        // Taken from the body itself, so the wording of the page can change without touching this
        // test.
        EXPECT_EQ(page.headers[1].value, std::to_string(page.body.size()));
    }
}

}  // namespace
}  // namespace marloft::web_server
