// GET /api/preview/TOKEN/INDEX: one clip of a session as a WAV without fades, cut from the
// session's decoded audio. Runs on the request's thread; the session is read without LOCK.
#include <vector>

#include "audio/clip_audio.h"
#include "util/numbers.h"
#include "util/read_file.h"
#include "util/uuid.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"

namespace marloft::web_server {
namespace {

std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

}  // namespace

Response _preview(Request& request) {
    const auto parts = segments(request.path);
    if (parts.size() != 4) return error_page(404);
    const std::string& token = parts[2];
    const std::string& index_text = parts[3];
    const auto session = find_session(token);
    if (!session) return error_page(404);
    const auto index = util::parse_integer(index_text);
    if (!index || *index < 0 || *index >= static_cast<long long>(session->clips.size()))
        return error_page(404);

    // The token names a stored session and the index text is a signed decimal number, so the
    // name stays inside the temp folder.
    const auto temp = std::filesystem::temp_directory_path();
    const auto preview = temp / ("marloft_prev_" + token + "_" + index_text + ".wav");
    try {
        if (!session->audio) throw std::runtime_error("áudio indisponível nesta sessão");
        // Two plays of the same clip at once each write their own file and rename it into place,
        // so neither can read the other's half-written WAV.
        const auto partial = temp / ("marloft_prev_" + util::uuid4_hex() + ".part.wav");
        try {
            audio::exportar(*session->audio, session->clips[static_cast<std::size_t>(*index)],
                            partial, "wav", "192k", 0);
            std::filesystem::rename(partial, preview);
        } catch (...) {
            std::error_code ec;
            std::filesystem::remove(partial, ec);
            throw;
        }
    } catch (const std::exception& e) {
        return _json(error_reply("preview: " + failure_message(e), KIND_FAILURE));
    }

    Response response;
    response.body = util::read_file(preview);
    response.headers = {{"Content-Type", "audio/wav"},
                        {"Content-Length", std::to_string(response.body.size())}};
    return response;
}

}  // namespace marloft::web_server
