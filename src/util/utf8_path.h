// Paths as UTF-8 text and back. The program keeps every path that comes from the page, a file
// name or the environment as UTF-8; a std::filesystem::path made straight from a std::string
// reads it in the system's narrow code page on Windows, which garbles every name that is not
// ASCII. These two go through char8_t, which both systems read as UTF-8. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marloft::util {

// The path that UTF-8 `text` names. Throws std::filesystem::filesystem_error on Windows when
// `text` is not well-formed UTF-8 (it cannot name a file there).
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The path as UTF-8 text.
inline std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace marloft::util
