// The texts of the error log: a record's stack and what the error-log route shows.
#include <gtest/gtest.h>

#include <ctime>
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

// 14/12/2026 11:16:17 in the local time zone of the test.
std::time_t a_moment() {
    std::tm tm{};
    tm.tm_mday = 14;
    tm.tm_mon = 11;
    tm.tm_year = 2026 - 1900;
    tm.tm_hour = 11;
    tm.tm_min = 16;
    tm.tm_sec = 17;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(FailureStack, SaysWhenInLocalTimeAndEachNestedCauseWithoutTypeNames) {
    EXPECT_EQ(failure_stack(std::runtime_error("boom"), a_moment()),
              "Quando: 14/12/2026 11:16:17\n");

    try {
        try {
            throw std::invalid_argument("bad number");
        } catch (...) {
            std::throw_with_nested(DecodeFailure("Falha ao decodificar o áudio."));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(failure_stack(e, a_moment()),
                  "Quando: 14/12/2026 11:16:17\n"
                  "Causa: bad number\n");
    }
}

TEST(DropOldestRecords, KeepsTheNewestWholeRecordsThatFit) {
    const std::string a = "\n[PROCESSAR] primeiro\nQuando: 1\n\n";
    const std::string b = "\n[LEGENDA] segundo\nQuando: 2\n\n";
    const std::string c = "\n[PROCESSAR] terceiro [x]\nQuando: 3\n\n";
    struct Case {
        std::string log;
        std::size_t limit;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {a + b + c, 1000, a + b + c},
        {a + b + c, b.size() + c.size(), b + c},
        {a + b + c, b.size() + c.size() - 1, c},
        {a + b + c, c.size() - 1, ""},
        // A message holding "\n[" inside a line is not a record's start.
        {a + "\n[PROCESSAR] x\n[y]\n\n", 15, ""},
        // Records written on Windows.
        {"\r\n[A] um\r\n\r\n\r\n[B] dois\r\n\r\n", 14, "\r\n[B] dois\r\n\r\n"},
        // Text before the first record (an older format) goes first.
        {"old text without records\n" + c, c.size(), c},
    };
    for (const auto& k : cases) EXPECT_EQ(drop_oldest_records(k.log, k.limit), k.kept) << k.log;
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
