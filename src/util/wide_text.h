// UTF-8 text to and from the UTF-16 of the Windows API. Windows only (wide_text_windows.cpp):
// the program keeps text as UTF-8 and converts at each call into the system. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace marloft::util {

// UTF-16 of UTF-8 `text`; an ill-formed sequence becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-8 of UTF-16 `text`; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);

}  // namespace marloft::util
