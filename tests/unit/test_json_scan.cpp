// The one-pass JSON check: it accepts exactly what a full parser accepts (nlohmann's, on a table
// of well-formed and broken texts), reports values in order with their text as written, bounds
// the nesting, and decodes escapes as JSON says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_scan.h"
#include "util/json_text.h"

namespace marloft::util {
namespace {

using Error = JsonScanResult::Error;

// Writes every event as one token, to compare the order and the raw texts.
class Recorder : public JsonScanReader {
  public:
    std::vector<std::string> events;
    bool begin_object() override { return note("{"); }
    bool key(std::string_view raw) override { return note("k:" + std::string(raw)); }
    bool end_object() override { return note("}"); }
    bool begin_array() override { return note("["); }
    bool end_array() override { return note("]"); }
    bool scalar(Kind kind, std::string_view raw) override {
        const char* tag = kind == Kind::string    ? "s:"
                          : kind == Kind::number  ? "n:"
                          : kind == Kind::boolean ? "b:"
                                                  : "z:";
        return note(tag + std::string(raw));
    }

  private:
    bool note(std::string e) {
        events.push_back(std::move(e));
        return true;
    }
};

TEST(JsonScan, AcceptsWhatAParserAccepts) {
    const std::vector<std::string> texts = {
        "{}",
        "[]",
        " {\"a\": [1, -2.5e+3, 0, 0.0, 1E2, true, false, null]} ",
        "\"x\"",
        "0",
        "-0",
        "[\"\\u00e9\\n\\\\\\/\\b\\f\\r\\t\\\"\"]",
        "{\"a\":{\"b\":{}}}",
        "\"ção\"",
        "\"\xF0\x9F\x8E\xB5\"",
        "[1,]",
        "[,1]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "[01]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[-]",
        "[+1]",
        "[1]x",
        "[1] [2]",
        "",
        " ",
        "[\"a\tb\"]",
        "[\"\\x\"]",
        "[\"\\u12g4\"]",
        "[\"abc]",
        "[tru]",
        "[nulls]",
        "{\"a\":1}}",
        "[[]",
        "[\"\xC3\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xC0\xAF\"]",
        "\xEF\xBB\xBF{}",
        "{\"a\":1 \"b\":2}",
        "[1 2]",
        "NaN",
        "[Infinity]",
        "{\"\":\"\"}",
        "[\"\\uD83C\\uDFB5\"]",
        "[\n\r\t1\n]",
        "[\x0c"
        "1]"};
    for (const std::string& text : texts) {
        Recorder r;
        const bool scanned = scan_json(text, r).error == Error::none;
        EXPECT_EQ(scanned, Json::accept(text) && !text.starts_with("\xEF\xBB\xBF")) << text;
    }
}

TEST(JsonScan, ReportsValuesInOrderAsWritten) {
    Recorder r;
    ASSERT_EQ(scan_json(R"({"a": [1.50, "x\"y", true, null], "b": {}, "c": -0})", r).error,
              Error::none);
    const std::vector<std::string> expected = {"{",      "k:a",    "[",    "n:1.50", "s:x\\\"y",
                                               "b:true", "z:null", "]",    "k:b",    "{",
                                               "}",      "k:c",    "n:-0", "}"};
    EXPECT_EQ(r.events, expected);
}

TEST(JsonScan, BoundsTheNestingAndSaysWhereItStopped) {
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    Recorder r;
    EXPECT_EQ(scan_json(nested(64), r).error, Error::none);
    const JsonScanResult deep = scan_json(nested(65), r);
    EXPECT_EQ(deep.error, Error::too_deep);
    EXPECT_EQ(deep.offset, 64u);
    // A million levels: refused without the stack growing with it.
    EXPECT_EQ(scan_json(nested(1'000'000), r).error, Error::too_deep);

    const JsonScanResult syntax = scan_json("{\"a\": tru}", r);
    EXPECT_EQ(syntax.error, Error::syntax);
    EXPECT_EQ(syntax.offset, 6u);
    const JsonScanResult utf8 = scan_json("[\"ok\", \"b\xFF\"]", r);
    EXPECT_EQ(utf8.error, Error::not_utf8);
    EXPECT_EQ(utf8.offset, 9u);
}

TEST(JsonScan, StopsWhenTheReaderSaysSo) {
    class StopAtKey : public Recorder {
      public:
        bool key(std::string_view) override { return false; }
    } r;
    const JsonScanResult result = scan_json(R"({"a": 1})", r);
    EXPECT_EQ(result.error, Error::stopped);
    EXPECT_EQ(r.events, std::vector<std::string>({"{"}));
}

TEST(JsonScan, TakesAnEscapedLoneSurrogate) {
    // What the page's JSON.stringify writes for a name cut inside an emoji: the grammar allows
    // it, a full parser here would refuse it, and a save must not fail over it.
    Recorder r;
    EXPECT_EQ(scan_json(R"(["\ud83c", "\udfb5x"])", r).error, Error::none);
    EXPECT_FALSE(Json::accept(R"(["\ud83c"])"));
}

TEST(JsonScan, UnescapesAsJsonSays) {
    EXPECT_EQ(json_unescape(R"(a\"b\\c\/d\n\t\b\f\r)"), "a\"b\\c/d\n\t\b\f\r");
    EXPECT_EQ(json_unescape(R"(\u00e7\u00E3o)"), "ção");
    EXPECT_EQ(json_unescape(R"(\ud83c\udfb5)"), "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(json_unescape(R"(x\ud83cy)"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(json_unescape(R"(\udfb5)"), "\xEF\xBF\xBD");
    EXPECT_EQ(json_unescape("sem escapes"), "sem escapes");
}

}  // namespace
}  // namespace marloft::util
