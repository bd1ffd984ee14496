// UTF-8 and UTF-16 on Windows. See wide_text.h.
#include <windows.h>

#include "util/wide_text.h"

namespace marloft::util {

// Each conversion calls the system twice: first without an output buffer, to learn the length
// needed, then to fill a string of exactly that length.
std::wstring to_wide(std::string_view text) {
    // The system call rejects a length of 0 as an invalid argument, so empty text is answered
    // here.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::string from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace marloft::util
