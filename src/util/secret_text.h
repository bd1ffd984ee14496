// Keeping a secret (the user's transcription key) out of text that is shown or logged. Pure;
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace marloft::util {

inline constexpr std::string_view SECRET_MASK = "***";

// `text` with every occurrence of `secret` replaced by SECRET_MASK; unchanged when `secret` is
// empty. The search resumes after each mask, so a secret that the mask itself contains ("*")
// cannot be found again in what was just written.
std::string without_secret(std::string text, std::string_view secret);

}  // namespace marloft::util
