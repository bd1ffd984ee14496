// Upload reception. See upload.h.
#include "web_server/upload.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "util/ascii.h"
#include "util/uuid.h"
#include "web_server/query.h"

namespace marloft::web_server {
namespace {

std::string_view last_component(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

std::string name_extension(std::string_view name) {
    const std::string_view component = last_component(name);
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return {};
    return std::string(component.substr(dot));
}

std::string name_stem(std::string_view name) {
    const std::string_view component = last_component(name);
    return std::string(component.substr(0, component.size() - name_extension(name).size()));
}

TempCopy::~TempCopy() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

Reception _receber_arquivo(Request& request) {
    const auto fields = parse_query(request.query);
    const auto nome_it = fields.find("nome");
    const std::string nome = nome_it != fields.end() ? nome_it->second : "audio";
    const auto cfg_it = fields.find("cfg");
    const std::string cfg_text = cfg_it != fields.end() ? cfg_it->second : "{}";
    // Not JSON: nlohmann throws, and the request ends here, before the body is read.
    util::Json cfg = util::Json::parse(percent_decode(cfg_text));

    const std::uint64_t announced = body_length(request);
    if (announced == 0) return {std::nullopt, _json({{"error", "Nenhum arquivo recebido."}})};

    std::string ext = util::ascii_lower(name_extension(nome));
    if (ext.empty()) ext = ".mp3";
    auto copy = std::make_unique<TempCopy>(std::filesystem::temp_directory_path() /
                                           ("marloft_" + util::uuid4_hex() + ext));
    std::uint64_t received = 0;
    {
        // The body goes straight to disk in blocks; a one-hour recording is never held whole.
        std::ofstream out(copy->path(), std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("não foi possível criar a cópia temporária");
        received = stream_body(request, [&](std::string_view chunk) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (!out) throw std::runtime_error("não foi possível gravar a cópia temporária");
        });
        out.close();
        if (!out) throw std::runtime_error("não foi possível gravar a cópia temporária");
    }
    if (received == 0) return {std::nullopt, _json({{"error", "Nenhum arquivo recebido."}})};
    // The client went away mid-upload: nobody is left to answer, and a cut file must not
    // become a session.
    if (received < announced) throw std::runtime_error("upload interrompido");

    Upload upload{nome, std::move(cfg), std::move(copy), util::uuid4_hex()};
    return {std::move(upload), std::nullopt};
}

}  // namespace marloft::web_server
