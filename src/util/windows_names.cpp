// The rules of Windows file names. See forbidden_on_windows() in system_paths.h. Built on every
// system, so that the rules are checked where the tests run fastest.
#include <array>

#include "util/ascii.h"
#include "util/system_paths.h"

namespace marloft::util {
namespace {

// Device names that Windows opens as devices in every folder, with any extension after them.
constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"com", "lpt"};
// Windows also takes the superscript digits 1, 2 and 3 (in UTF-8) after COM and LPT.
constexpr std::array<std::string_view, 3> kSuperscriptDigits = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool is_device_name(std::string_view stem) {
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string lower = ascii_lower(stem);
    for (auto device : kDevices)
        if (lower == device) return true;
    for (auto device : kNumberedDevices) {
        if (lower.size() < 4 || lower.compare(0, 3, device) != 0) continue;
        const std::string_view rest = std::string_view(lower).substr(3);
        if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
        for (auto digit : kSuperscriptDigits)
            if (rest == digit) return true;
    }
    return false;
}

}  // namespace

bool forbidden_on_windows(std::string_view name) {
    if (name.empty()) return true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return true;
    }
    if (name.back() == '.' || name.back() == ' ') return true;
    return is_device_name(name.substr(0, name.find('.')));
}

}  // namespace marloft::util
