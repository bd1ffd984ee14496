// UTF-8 helpers: validation, decoding with replacement, code-point counting, Unicode white
// space and line ends. "Characters" throughout the program are code points. Pure functions;
// any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marloft::util {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed sequence that begins at `bytes[at]` (1 to 4), or 0 when none
// does there. `at` must be inside `bytes`.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// Copy of `bytes` where every maximal ill-formed subsequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Decodes well-formed text into code points; ill-formed input is replaced first.
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

std::size_t code_point_count(std::string_view valid_utf8);
// The first / last `n` code points of well-formed text (whole text when shorter).
std::string first_code_points(std::string_view valid_utf8, std::size_t n);
std::string last_code_points(std::string_view valid_utf8, std::size_t n);

// Unicode white space, as the trimming of names and keys needs it: U+0009..U+000D (tab, LF, VT,
// FF, CR), U+001C..U+0020 (the four separators and space), NEL, NBSP, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t cp);
// Text without Unicode white space at both ends.
std::string trim(std::string_view valid_utf8);
// Words separated by runs of Unicode white space.
std::vector<std::string> split_words(std::string_view valid_utf8);

// Lines split at LF, CR LF, lone CR and the other Unicode line separators
// (VT, FF, FS, GS, RS, NEL, U+2028, U+2029). Line ends are not kept.
std::vector<std::string> split_lines(std::string_view valid_utf8);

// The same lines as split_lines(), handed to `each` one at a time as views into the text: for
// long text (a tool's diagnostic output) nothing is copied or decoded.
void for_each_line(std::string_view valid_utf8,
                   const std::function<void(std::string_view line)>& each);

}  // namespace marloft::util
