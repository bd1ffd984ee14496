// UTF-8 helpers. See utf8.h.
#include "util/utf8.h"

namespace marloft::util {
namespace {

// Decodes and encodes UTF-8 by hand, with sequence_at as the one decoder: validation, replacement
// and decoding loop over it, advancing by the length it returns or, when that is 0, by the length
// of the bad part. Trimming and the splitting into words or lines decode the text, work on code
// points and encode the pieces again, so ill-formed input comes out with U+FFFD in it. Counting,
// cutting and for_each_line stay on the bytes and rely on well-formed input.
constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the
// maximal ill-formed subpart to replace by one U+FFFD.
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // Callers that replace advance by `bad`, so it must be at least 1 or their loops would never
    // end.
    bad = 1;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t need;
    // The range allowed for the second byte, narrowed below for four lead bytes: E0 and F0 raise
    // the lower bound to shut out overlong forms, ED lowers the upper one to shut out surrogates,
    // and F4 lowers it to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte without a lead, C0 or C1 (which could only start overlong forms), or
        // F5 and above: one bad byte.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // The text ends inside the sequence: the lead and the continuation bytes read so far form
        // one bad part. E2 82 at the end gives 2.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char t = b(i + k);
        const unsigned char tlo = (k == 1) ? lo : 0x80;
        const unsigned char thi = (k == 1) ? hi : 0xBF;
        if (t < tlo || t > thi) {
            // The byte that did not fit is left out of the count, so it is read again as a
            // possible start: in E2 41 only E2 is replaced and the "A" survives.
            bad = k;
            return 0;
        }
        // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x02 to 0x82 to 0x20AC.
        cp = (cp << 6) | (t & 0x3F);
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    char32_t cp;
    std::size_t bad;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_at(s, i, cp, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    char32_t cp;
    std::size_t bad;
    return sequence_at(bytes, at, cp, bad);
}

// Does no checking: `cp` must be at most U+10FFFF and not a surrogate, or the bytes written are
// not well-formed UTF-8.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string to_valid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    // Only a guess: U+FFFD takes three bytes and may replace a single one, so the result can
    // outgrow it.
    out.reserve(s.size() + 16);
    char32_t cp;
    std::size_t bad;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_at(s, i, cp, bad);
        if (n == 0) {
            append_utf8(out, kReplacement);
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    // Enough for any input, since every code point or replacement uses up at least one byte.
    out.reserve(s.size());
    char32_t cp;
    std::size_t bad;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_at(s, i, cp, bad);
        if (n == 0) {
            out.push_back(kReplacement);
            i += bad;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

namespace {
inline bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

// Counts the bytes that start a code point, that is, all but the continuation bytes.
std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if (!is_continuation(c)) ++n;
    return n;
}

std::string first_code_points(std::string_view s, std::size_t n) {
    std::size_t i = 0, seen = 0;
    for (; i < s.size(); ++i) {
        if (!is_continuation(s[i])) {
            // Stops at the start of code point n + 1 rather than just after the start of the nth,
            // so that the nth keeps its continuation bytes: for "éa" and n = 1 the cut falls at
            // byte 2.
            if (seen == n) break;
            ++seen;
        }
    }
    return std::string(s.substr(0, i));
}

std::string last_code_points(std::string_view s, std::size_t n) {
    // Without this, `seen` would be 1 at its first comparison and never equal n, and the whole
    // text would be returned.
    if (n == 0) return {};
    std::size_t i = s.size(), seen = 0;
    while (i > 0) {
        --i;
        // Going backwards, a code point counts once its first byte is reached, so `i` is then a
        // proper place to cut. With fewer than n, the loop runs down to 0 and keeps everything.
        if (!is_continuation(s[i]) && ++seen == n) break;
    }
    return std::string(s.substr(i));
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view s) {
    std::u32string cps = decode_utf8(s);
    std::size_t a = 0, b = cps.size();
    while (a < b && is_unicode_space(cps[a])) ++a;
    while (b > a && is_unicode_space(cps[b - 1])) --b;
    return encode_utf8(std::u32string_view(cps).substr(a, b - a));
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::u32string current;
    for (char32_t c : decode_utf8(s)) {
        if (is_unicode_space(c)) {
            // The check for an empty word makes a run of spaces, or spaces at the start, yield no
            // empty words.
            if (!current.empty()) words.push_back(encode_utf8(current)), current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) words.push_back(encode_utf8(current));
    return words;
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> lines;
    std::u32string cps = decode_utf8(s);
    std::size_t start = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const bool end = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C ||
                         c == 0x1D || c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!end) continue;
        lines.push_back(encode_utf8(std::u32string_view(cps).substr(start, i - start)));
        // Skips the LF of a CR LF pair, which would otherwise end a second, empty line.
        if (c == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text that ends with a line end gets no extra empty line: "a\n" gives one line, while
    // "a\n\nb" gives "a", "" and "b".
    if (start < cps.size()) lines.push_back(encode_utf8(std::u32string_view(cps).substr(start)));
    return lines;
}

namespace {
// Length of the line end at `i` (0 when none starts there). Works on bytes: in well-formed
// UTF-8 an ASCII byte is never part of a longer sequence, and NEL, U+2028 and U+2029 have
// fixed encodings.
std::size_t line_end_length(std::string_view s, std::size_t i) {
    // Bytes are compared as unsigned: where char is signed, 0xC2 and 0xE2 would otherwise be
    // negative and match nothing.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) return 1;
    if (c == 0xC2 && i + 1 < s.size() && b(i + 1) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && b(i + 1) == 0x80 && (b(i + 2) == 0xA8 || b(i + 2) == 0xA9))
        return 3;
    return 0;
}
}  // namespace

void for_each_line(std::string_view s, const std::function<void(std::string_view)>& each) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t end = line_end_length(s, i);
        if (end == 0) {
            ++i;
            continue;
        }
        // The view points into the text of `s`, so a callback that keeps a line beyond that text's
        // life must copy it.
        each(s.substr(start, i - start));
        i += end;
        start = i;
    }
    if (start < s.size()) each(s.substr(start));
}

}  // namespace marloft::util
