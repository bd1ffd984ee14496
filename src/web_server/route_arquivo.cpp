// GET /api/arquivo/TOKEN: the bytes of a file the window registered (see offered_files.h).
// Runs on the request's thread.
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "util/uuid.h"
#include "web_server/file_read.h"
#include "web_server/offered_files.h"
#include "web_server/routes.h"

namespace marloft::web_server {
namespace {

constexpr std::string_view kPrefix = "/api/arquivo/";

struct Registry {
    std::mutex mutex;                                    // guards files
    std::map<std::string, std::filesystem::path> files;  // token -> file
};

// Never destroyed: request threads may still read it while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

std::string cannot_open(const std::filesystem::path& file, const std::string& reason) {
    return "Não foi possível abrir \"" + file.filename().string() + "\": " + reason + ".";
}

// Why `file` cannot be served, or nullopt when it is a regular file that can be opened.
std::optional<std::string> problem_with(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return cannot_open(file, "o arquivo não foi encontrado");
    }
    if (ec) return cannot_open(file, ec.message());
    // A folder, a pipe or a device would hang or never end: only plain files are read.
    if (status.type() != std::filesystem::file_type::regular) {
        return cannot_open(file, "não é um arquivo");
    }
    std::ifstream probe(file, std::ios::binary);
    if (!probe) {
        const int error = errno ? errno : EIO;
        return cannot_open(file, std::error_code(error, std::generic_category()).message());
    }
    return std::nullopt;
}

}  // namespace

std::string offer_file(const std::filesystem::path& file) {
    std::string token = util::uuid4_hex();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.files.emplace(token, file);
    return token;
}

std::optional<std::filesystem::path> offered_file(const std::string& token) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.files.find(token);
    if (it == r.files.end()) return std::nullopt;
    return it->second;
}

Response _arquivo(Request& request) {
    const auto file = offered_file(request.path.substr(kPrefix.size()));
    if (!file) return error_page(404);
    if (auto problem = problem_with(*file)) return _json({{"error", *problem}}, 404);

    Response response;
    try {
        response.body = read_whole_file(*file);
    } catch (const std::exception&) {
        return _json({{"error", cannot_open(*file, "a leitura falhou")}}, 404);
    }
    response.headers = {{"Content-Type", "application/octet-stream"},
                        {"Content-Length", std::to_string(response.body.size())},
                        {"Cache-Control", "no-store"}};
    return response;
}

}  // namespace marloft::web_server
