// Checking JSON text in one pass. See json_scan.h.
#include "util/json_scan.h"

#include <array>
#include <vector>

#include "util/utf8.h"

namespace marloft::util {
namespace {

using Error = JsonScanResult::Error;
using Kind = JsonScanReader::Kind;

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The -1 for any other character is what string() rejects an escape by; json_unescape does not
// look for it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a string may hold as they are, with nothing to check: printable ASCII but the
// quote and the backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    // Control characters and bytes from 0x80 up stay false, so they stop the fast loop and reach
    // the checks. 0x7F counts as plain, since JSON forbids only the controls below 0x20.
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// A state machine with its own stack instead of recursion, so deep nesting does not use up the
// call stack. pos_ is the one cursor: string(), number() and literal() move it past what they
// accept, and on an error it stays where the scan stopped, which fail() reports. It is never
// reset, so a Scanner serves one run.
class Scanner {
  public:
    Scanner(std::string_view text, JsonScanReader& reader, int max_depth)
        : text_(text), reader_(reader), max_depth_(max_depth) {}

    JsonScanResult run() {
        // Which containers are open, innermost last: true for an object.
        std::vector<bool> open;
        // With a limit of zero or less nothing is reserved and any container is too deep, while a
        // lone scalar still passes.
        open.reserve(static_cast<std::size_t>(max_depth_ > 0 ? max_depth_ : 0));
        enum class Want { value, key, after_value } want = Want::value;
        for (;;) {
            skip_space();
            // Reached only after a non-empty object's brace or a comma inside an object, so
            // {"a":1,} fails here: the closing brace is not a quote.
            if (want == Want::key) {
                if (!at('"')) return fail(Error::syntax);
                std::string_view raw;
                if (const Error e = string(raw); e != Error::none) return fail(e);
                if (!reader_.key(raw)) return fail(Error::stopped);
                skip_space();
                if (!at(':')) return fail(Error::syntax);
                ++pos_;
                want = Want::value;
                continue;
            }
            if (want == Want::after_value) {
                if (open.empty()) {
                    // The outermost value is complete and only white space may follow: "1 2" fails
                    // at offset 2. Success returns an offset of 0, not the text's length.
                    if (pos_ != text_.size()) return fail(Error::syntax);
                    return {};
                }
                if (at(',')) {
                    ++pos_;
                    want = open.back() ? Want::key : Want::value;
                    continue;
                }
                if (!at(open.back() ? '}' : ']')) return fail(Error::syntax);
                ++pos_;
                const bool object = open.back();
                open.pop_back();
                if (!(object ? reader_.end_object() : reader_.end_array()))
                    return fail(Error::stopped);
                // want stays after_value, because the container just closed is itself a finished
                // value of the one around it.
                continue;
            }
            // A value.
            if (pos_ >= text_.size()) return fail(Error::syntax);
            const char c = text_[pos_];
            if (c == '{' || c == '[') {
                // Tested before the push, with pos_ still on the bracket: under a limit of 2,
                // "[[[" fails at offset 2.
                if (static_cast<int>(open.size()) >= max_depth_) return fail(Error::too_deep);
                const bool object = c == '{';
                open.push_back(object);
                ++pos_;
                if (!(object ? reader_.begin_object() : reader_.begin_array()))
                    return fail(Error::stopped);
                skip_space();
                // An empty container must be closed here, as neither the key nor the value state
                // accepts a closing bracket. That same strictness is what rejects [1,].
                if (at(object ? '}' : ']')) {
                    ++pos_;
                    open.pop_back();
                    if (!(object ? reader_.end_object() : reader_.end_array()))
                        return fail(Error::stopped);
                    want = Want::after_value;
                } else {
                    want = object ? Want::key : Want::value;
                }
                continue;
            }
            std::string_view raw;
            Kind kind;
            if (c == '"') {
                if (const Error e = string(raw); e != Error::none) return fail(e);
                kind = Kind::string;
            } else if (c == '-' || is_digit(c)) {
                if (!number(raw)) return fail(Error::syntax);
                kind = Kind::number;
            } else if (literal("true") || literal("false")) {
                // literal() has already moved pos_ past the word, so its text is cut by counting
                // back: 4 bytes for true, 5 for false.
                raw = text_.substr(pos_ - (c == 't' ? 4 : 5), c == 't' ? 4 : 5);
                kind = Kind::boolean;
            } else if (literal("null")) {
                raw = text_.substr(pos_ - 4, 4);
                kind = Kind::null;
            } else {
                return fail(Error::syntax);
            }
            // raw is a view into the scanned text, so a reader that keeps it longer than that text
            // must copy it.
            if (!reader_.scalar(kind, raw)) return fail(Error::stopped);
            want = Want::after_value;
        }
    }

  private:
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void skip_space() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }

    JsonScanResult fail(Error error) const { return {error, pos_}; }

    bool literal(std::string_view word) {
        // substr clips at the end of the text, so a cut-off "tru" simply compares unequal. pos_
        // moves only on a match, which lets the caller try the next word.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // At the opening quote; leaves pos_ after the closing one.
    Error string(std::string_view& raw) {
        const std::size_t start = ++pos_;
        for (;;) {
            // Most of a project is the text of strings: the bytes that need no look are
            // skipped by a table before any of the rules below is asked.
            // On locals: a member would be stored and loaded again at each byte, as a write
            // through a char could change it.
            const char* at = text_.data() + pos_;
            const char* const end = text_.data() + text_.size();
            while (at != end && kPlain[static_cast<unsigned char>(*at)]) ++at;
            pos_ = static_cast<std::size_t>(at - text_.data());
            if (pos_ >= text_.size()) return Error::syntax;
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') break;
            if (c < 0x20) return Error::syntax;
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence_length(text_, pos_);
                // pos_ is left on the sequence's first byte, so the reported offset points at the
                // bad bytes.
                if (length == 0) return Error::not_utf8;
                pos_ += length;
                continue;
            }
            // A backslash.
            if (++pos_ >= text_.size()) return Error::syntax;
            const char e = text_[pos_];
            if (e == 'u') {
                // Only the four digits are checked. A lone surrogate passes the scan and is
                // replaced later by json_unescape.
                for (int k = 1; k <= 4; ++k)
                    if (pos_ + k >= text_.size() || hex_value(text_[pos_ + k]) < 0)
                        return Error::syntax;
                // Moves from the u to the last digit; the increment shared by all escapes then
                // steps past it.
                pos_ += 4;
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                       e != 'r' && e != 't') {
                return Error::syntax;
            }
            ++pos_;
        }
        raw = text_.substr(start, pos_ - start);
        ++pos_;
        return Error::none;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(std::string_view& raw) {
        const std::size_t start = pos_;
        const auto digits = [this] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
            // False when no digit was there, which is how "-", "1." and "1e" are refused.
            return pos_ > from;
        };
        if (at('-')) ++pos_;
        // A leading zero is taken alone: "012" reports the number 0 to the reader, then fails on
        // the 1 as text after a value.
        if (at('0')) {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (at('.')) {
            ++pos_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (!digits()) return false;
        }
        raw = text_.substr(start, pos_ - start);
        return true;
    }

    std::string_view text_;
    JsonScanReader& reader_;
    int max_depth_;
    std::size_t pos_ = 0;
};

}  // namespace

JsonScanResult scan_json(std::string_view text, JsonScanReader& reader, int max_depth) {
    return Scanner(text, reader, max_depth).run();
}

std::string json_unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    const auto unit = [&raw](std::size_t at) {
        char32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 4) | static_cast<char32_t>(hex_value(raw[at + k]));
        return v;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out.push_back(raw[i]);
            continue;
        }
        // Read without a bounds check, as are the digits in unit(): raw must have passed
        // scan_json, which ensures that each escape is complete.
        const char e = raw[++i];
        switch (e) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                char32_t cp = unit(i + 1);
                i += 4;
                // i is on the last digit of the first escape, so a second one would fill i + 1 to
                // i + 6.
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < raw.size() && raw[i + 1] == '\\' &&
                    raw[i + 2] == 'u') {
                    const char32_t low = unit(i + 3);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When the
                        // second escape is no low surrogate, i stays and the next round decodes it
                        // by itself.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                // Catches a high surrogate without its partner and a low one that came first; a
                // joined pair is above this range.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                append_utf8(out, cp);
                break;
            }
            default:  // " \ /
                out.push_back(e);
        }
    }
    return out;
}

}  // namespace marloft::util
