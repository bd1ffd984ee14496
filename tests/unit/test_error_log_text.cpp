// The texts of the error log: a record's stack and what the error-log route shows.
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "web_server/error_log.h"

namespace marloft::web_server {
namespace {

struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(FailureStack, NamesTheTypeAndMessageOfEachNestedFailure) {
    EXPECT_EQ(failure_stack(std::runtime_error("boom")), "std::runtime_error: boom\n");

    try {
        try {
            throw std::invalid_argument("bad number");
        } catch (...) {
            std::throw_with_nested(DecodeFailure("Falha ao decodificar o áudio."));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(failure_stack(e),
                  "marloft::web_server::(anonymous namespace)::DecodeFailure: "
                  "Falha ao decodificar o áudio.\n"
                  "  caused by std::invalid_argument: bad number\n");
    }
}

TEST(ErrorLogTail, ReplacesBadBytesTranslatesLineEndsAndKeepsTheLastCharacters) {
    struct Case {
        std::string bytes;
        std::size_t limit;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"", 6000, ""},
        {"a\r\nb\rc\nd", 6000, "a\nb\nc\nd"},
        {"x\r", 6000, "x\n"},
        {"\r\r\n", 6000, "\n\n"},
        {"a\xff"
         "b",
         6000,
         "a\xEF\xBF\xBD"
         "b"},
        {"fim\xE2\x82", 6000, "fim\xEF\xBF\xBD"},  // a sequence cut short
        {"ééééé", 3, "ééé"},                       // characters, not bytes
        {"a€𝄞ç", 3, "€𝄞ç"},
        {"A\r\n\r\n\r\n", 3, "\n\n\n"},  // counted after the translation
        {"abc", 10, "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_log_tail(c.bytes, c.limit), c.shown) << c.bytes;
}

}  // namespace
}  // namespace marloft::web_server
