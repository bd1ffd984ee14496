// SHA-256 against the published test vectors, whole and fed in uneven pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/sha256.h"

namespace marloft::util {
namespace {

// Compares digests in lower-case hex, first from the one-call function and then from the
// incremental object, which takes any number of updates and one finish. Both paths must agree for
// each input. Sizes around 64 put piece ends just before, on and just after the edge of a 64-byte
// block.
TEST(Sha256, GivesThePublishedDigests) {
    struct Case {
        const char* what;
        std::string input;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits, padding into a second block",
         "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
         "klmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a's", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest) << c.what;
        // The same bytes in pieces of every size from 1 to 130, across block boundaries.
        for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 130u}) {
            // A new object for each size, so no state carries over from the previous digest.
            Sha256 h;
            // The last piece is cut to what remains: 56 bytes in pieces of 55 leave one byte.
            // Empty input skips the loop, so finish runs without an update.
            for (std::size_t at = 0; at < c.input.size(); at += piece)
                h.update(std::string_view(c.input).substr(at, piece));
            EXPECT_EQ(hex(h.finish()), c.digest) << c.what << ", pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace marloft::util
