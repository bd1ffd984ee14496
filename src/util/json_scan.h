// One pass over JSON text that checks it against the grammar (RFC 8259: UTF-8, one value,
// nesting bounded) and hands its values to a reader as they come, building nothing: what a caller
// needs that keeps the text as it came and reads only a few of its members, at a small part of
// a parser's cost (a project of 20,000 clips is a few megabytes). Pure; any thread; a reader is
// used by one scan at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json_values.h"

namespace marloft::util {

// What a scan reports, in the text's order. `raw` is the text between a string's quotes with its
// escapes as written (json_unescape decodes it), or a number's or literal's own text. Each
// returns false to stop the scan there.
class JsonScanReader {
  public:
    enum class Kind { string, number, boolean, null };

    virtual ~JsonScanReader() = default;
    virtual bool begin_object() = 0;
    virtual bool key(std::string_view raw) = 0;
    virtual bool end_object() = 0;
    virtual bool begin_array() = 0;
    virtual bool end_array() = 0;
    virtual bool scalar(Kind kind, std::string_view raw) = 0;
};

struct JsonScanResult {
    enum class Error {
        none,
        syntax,    // not JSON: a character out of place, an unended string, text after the value
        not_utf8,  // a string holds bytes that are not well-formed UTF-8
        too_deep,  // arrays and objects nest deeper than the limit
        stopped,   // the reader returned false
    };
    Error error = Error::none;
    std::size_t offset = 0;  // where the scan stopped, in bytes
};

// Scans `text`: a JSON value with white space around it, nothing else (no byte order mark).
JsonScanResult scan_json(std::string_view text, JsonScanReader& reader,
                         int max_depth = kMaxJsonDepth);

// A string's text between its quotes, as scan_json checked it, with its escapes decoded; a
// \u escape of a lone surrogate becomes U+FFFD.
std::string json_unescape(std::string_view raw);

}  // namespace marloft::util
