// Who may talk to the local service. See access.h.
#include "web_server/access.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "util/ascii.h"

namespace marloft::web_server {
namespace {

using util::equals_ignoring_ascii_case;

// 128 bits: far beyond what anyone can guess over a loopback socket in the life of a run.
constexpr std::size_t kKeyBytes = 16;
// Both limits count characters, not bytes of randomness; the 32 digits from new_access_key fall
// between them.
constexpr std::size_t kMinGivenKey = 16;
constexpr std::size_t kMaxGivenKey = 128;

bool names_this_service(std::string_view value, std::string_view prefix, int port) {
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string_view host : {"127.0.0.1", "localhost"}) {
        if (equals_ignoring_ascii_case(value, std::string(prefix) + std::string(host) + suffix)) {
            return true;
        }
    }
    return false;
}

// Equal text, in a time that depends on the lengths only, so that timing the replies does not
// reveal how much of a guess was right.
bool same_secret(std::string_view given, std::string_view key) {
    // An empty key matches nothing, not even an empty header or cookie value.
    if (given.size() != key.size() || key.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Gathers the differing bits of every position instead of returning at the first
        // difference, which would make the time depend on the content.
        diff |= static_cast<unsigned char>(given[i] ^ key[i]);
    }
    return diff == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool cookie_holds_key(std::string_view cookies, std::string_view name, std::string_view key) {
    while (!cookies.empty()) {
        const std::size_t semicolon = cookies.find(';');
        const std::string_view pair = trim(cookies.substr(0, semicolon));
        // Moves on to the next pair before this one is judged, so that the `continue` below cannot
        // loop on the same pair for ever.
        cookies = semicolon == std::string_view::npos ? std::string_view()
                                                      : cookies.substr(semicolon + 1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        // A pair with the right name and a wrong value does not end the search; a later pair of
        // that name may still match.
        if (same_secret(pair.substr(eq + 1), key)) return true;
    }
    return false;
}

}  // namespace

std::string new_access_key() {
    // std::random_device is the system's random source with libstdc++ on Linux (and on
    // Windows with MinGW), unlike the seeded engines.
    std::random_device source;
    std::array<std::uint8_t, kKeyBytes> bytes{};
    // Each draw fills four bytes, lowest first, so kKeyBytes must stay a multiple of 4 or the last
    // round would write past the array.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t v = source();
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (const std::uint8_t b : bytes) {
        key.push_back(kHex[b >> 4]);
        key.push_back(kHex[b & 0x0F]);
    }
    return key;
}

bool valid_access_key(std::string_view key) {
    return util::is_token(key, kMinGivenKey, kMaxGivenKey);
}

std::string access_key_cookie(int port) {
    return "marloft_key_" + std::to_string(port);
}

bool host_allowed(const Request& request, int port) {
    const std::string* host = nullptr;
    for (const auto& h : request.headers) {
        if (!equals_ignoring_ascii_case(h.name, "Host")) continue;
        if (host) return false;  // two Host headers: which one the client meant is unknowable
        host = &h.value;
    }
    // A request without a Host header is refused too.
    return host && names_this_service(*host, "", port);
}

bool origin_allowed(const Request& request, int port) {
    for (const auto& h : request.headers) {
        // Looks at every Origin header, so one foreign value refuses the request even when another
        // is right.
        if (equals_ignoring_ascii_case(h.name, "Origin") &&
            !names_this_service(h.value, "http://", port)) {
            return false;
        }
    }
    return true;
}

bool fetch_site_allowed(const Request& request) {
    for (const auto& h : request.headers) {
        if (!equals_ignoring_ascii_case(h.name, "Sec-Fetch-Site")) continue;
        if (!equals_ignoring_ascii_case(h.value, "same-origin") &&
            !equals_ignoring_ascii_case(h.value, "none")) {
            return false;
        }
    }
    return true;
}

bool needs_access_key(const Request& request) {
    return request.path.starts_with("/api/");
}

bool access_key_allowed(const Request& request, std::string_view key, std::string_view cookie_key,
                        int port) {
    // Points into the request's own headers, so that "no such header" stays distinct from "header
    // with an empty value".
    const std::string* header = nullptr;
    for (const auto& h : request.headers) {
        if (!equals_ignoring_ascii_case(h.name, ACCESS_KEY_HEADER)) continue;
        if (header) return false;  // two keys: refuse rather than pick one
        header = &h.value;
    }
    // Once the header is present it alone decides: a wrong key there is refused without a look at
    // the cookie.
    if (header) return same_secret(*header, key);
    if (request.method != "GET" || !request.path.starts_with(ACCESS_COOKIE_PATH)) return false;
    // The name must be built by the same function as in access_cookie_granted, or the cookie set
    // there would not be found here.
    const std::string name = access_key_cookie(port);
    for (const auto& h : request.headers) {
        if (equals_ignoring_ascii_case(h.name, "Cookie") &&
            cookie_holds_key(h.value, name, cookie_key)) {
            return true;
        }
    }
    return false;
}

bool asks_for_access_cookie(const Request& request) {
    return request.method == "POST" && request.path == ACCESS_COOKIE_ROUTE;
}

Response access_cookie_granted(std::string_view cookie_key, int port) {
    Response response = _json({{"ok", true}});
    // `cookie_key` is written unescaped, so it must hold no ';' and no blanks at its ends:
    // cookie_holds_key cuts pairs at ';' and trims them. An '=' inside would survive, as the pair
    // is split at the first one only.
    response.headers.push_back(
        {"Set-Cookie", access_key_cookie(port) + "=" + std::string(cookie_key) +
                           "; HttpOnly; SameSite=Strict; Path=" + std::string(ACCESS_COOKIE_PATH)});
    return response;
}

Response access_denied() {
    return _json({{"error", "Acesso negado."}}, 403);
}

Response access_key_missing() {
    return _json({{"error",
                   "Acesso negado: a chave de acesso do serviço local falta ou não confere. "
                   "Abra o Marloft pela janela do programa ou pelo endereço completo que o "
                   "marloft-server mostrou ao iniciar."}},
                 403);
}

}  // namespace marloft::web_server
