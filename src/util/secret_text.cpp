// Keeping a secret out of text. See secret_text.h.
#include "util/secret_text.h"

namespace marloft::util {

std::string without_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + SECRET_MASK.size())) {
        text.replace(at, secret.size(), SECRET_MASK);
    }
    return text;
}

}  // namespace marloft::util
