// GET /api/arquivo/TOKEN: the bytes of a file the window registered (see offered_files.h).
// Runs on the request's thread.
#include <map>
#include <mutex>
#include <system_error>

#include "util/read_file.h"
#include "util/uuid.h"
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

std::string cannot_open(const std::filesystem::path& file, const std::error_code& why) {
    std::string reason;
    if (why == std::errc::no_such_file_or_directory) {
        reason = "o arquivo não foi encontrado";
    } else if (why == std::errc::is_a_directory) {
        // What the reader reports for anything but a plain file: a folder, a pipe or a device,
        // which would hang or never end.
        reason = "não é um arquivo";
    } else {
        reason = why.message();
    }
    return "Não foi possível abrir \"" + file.filename().string() + "\": " + reason + ".";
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

Response _opened_file(Request& request) {
    const auto file = offered_file(request.path.substr(kPrefix.size()));
    if (!file) return error_page(404);
    Response response;
    try {
        response.body = util::read_file(*file);
    } catch (const std::system_error& e) {
        return _json({{"error", cannot_open(*file, e.code())}}, 404);
    }
    response.headers = {{"Content-Type", "application/octet-stream"},
                        {"Content-Length", std::to_string(response.body.size())},
                        {"Cache-Control", "no-store"}};
    return response;
}

}  // namespace marloft::web_server
