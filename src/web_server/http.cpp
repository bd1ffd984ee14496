// Request and response values, the JSON reply and the body reader. See http.h.
#include "web_server/http.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "util/ascii.h"

namespace marloft::web_server {
namespace {

// Bodies arrive in blocks of this size; an upload never sits whole in memory unless the route
// asks for it whole (_ler_corpo).
constexpr std::size_t kBodyBlock = 256 * 1024;
// _ler_corpo trusts a claimed length only this far when reserving memory up front: the claim
// is the client's, the bytes may never come.
constexpr std::uint64_t kMaxReserve = 64ull * 1024 * 1024;

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string page_html(int status, std::string_view message) {
    const std::string code = std::to_string(status);
    const std::string title = code + " " + std::string(reason_phrase(status));
    return "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           title + "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n<p>" + std::string(message) +
           "</p>\n</body>\n</html>\n";
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (util::equals_ignoring_ascii_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

Response _json(const util::Json& value, int status) {
    Response response;
    response.status = status;
    response.body = util::json_text(value);
    response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                        {"Content-Length", std::to_string(response.body.size())}};
    return response;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "Unknown";
    }
}

Response error_page(int status) {
    std::string_view message;
    switch (status) {
        case 400:
            message = "Requisição inválida.";
            break;
        case 403:
            message = "Acesso negado.";
            break;
        case 404:
            message = "Arquivo não encontrado.";
            break;
        case 431:
            message = "Cabeçalhos da requisição grandes demais.";
            break;
        case 501:
            message = "Método não suportado.";
            break;
        default:
            message = "Erro.";
            break;
    }
    Response response;
    response.status = status;
    response.body = page_html(status, message);
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Content-Length", std::to_string(response.body.size())}};
    return response;
}

std::uint64_t body_length(const Request& request) {
    const auto value = request.header("Content-Length");
    if (!value) return 0;
    std::string_view text = *value;
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // A length beyond 2^64 can never arrive; reading "until it does" would mean waiting for the
    // peer to close, so it counts as unparsable. A negative one must not wait either.
    if (error != std::errc() || end != text.data() + text.size() || negative) return 0;
    return length;
}

std::uint64_t stream_body(Request& request, const std::function<void(std::string_view)>& sink) {
    std::uint64_t remaining = body_length(request);
    if (remaining == 0 || !request.read_some) return 0;
    std::vector<char> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBodyBlock)));
    std::uint64_t received = 0;
    while (remaining > 0) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size()));
        const std::size_t got = request.read_some(block.data(), want);
        if (got == 0) break;  // the peer closed early: what arrived is the body
        sink(std::string_view(block.data(), got));
        received += got;
        remaining -= got;
    }
    return received;
}

std::string _ler_corpo(Request& request) {
    std::string body;
    body.reserve(static_cast<std::size_t>(std::min(body_length(request), kMaxReserve)));
    stream_body(request, [&](std::string_view bytes) { body.append(bytes); });
    return body;
}

}  // namespace marloft::web_server
