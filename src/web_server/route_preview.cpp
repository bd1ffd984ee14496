// GET /api/preview/TOKEN/INDEX: one clip of a session as a WAV without fades, cut from the
// session's decoded audio and sent as it is cut: the first bytes leave at once. Nothing is
// written to disk: the samples are in memory for as long as the session is, and a Range request
// (the audio element seeking) gets just the bytes asked for, 206, from the same memory. A file
// per play would only pile up in the temp folder until the run ends, its session long gone.
// Runs on the request's thread; the session is read without LOCK.
#include <algorithm>
#include <span>
#include <vector>

#include "audio/audio_files.h"
#include "audio/clip_audio.h"
#include "audio/error.h"
#include "util/numbers.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"

namespace marloft::web_server {
namespace {

// Pieces of the body written at a time: small enough that the first reaches the player at
// once, large enough to keep writes few.
constexpr std::size_t kPieceBytes = 256 * 1024;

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

// The WAV of a clip as two parts held elsewhere: the header, and the samples in the session.
struct ClipWav {
    std::string header;
    std::string_view pcm;
    std::uint64_t size() const { return header.size() + pcm.size(); }
    // The bytes from `from` to `to` (exclusive) in pieces.
    void write(std::uint64_t from, std::uint64_t to, const BodyWriter& out) const {
        while (from < to) {
            const bool in_header = from < header.size();
            const std::string_view part = in_header ? std::string_view(header) : pcm;
            const std::uint64_t offset = in_header ? from : from - header.size();
            const std::uint64_t end = std::min<std::uint64_t>(
                part.size(), std::min<std::uint64_t>(to - (from - offset), offset + kPieceBytes));
            out(part.substr(offset, end - offset));
            from += end - offset;
        }
    }
};

// A single byte range of a Range header ("bytes=A-B", "bytes=A-", "bytes=-N"), as first and
// last byte. Absent for anything else (several ranges, other units, bad syntax): the whole
// file is sent then, as a server may. `unsatisfiable` when the range lies past the end.
struct ByteRange {
    std::uint64_t first = 0, last = 0;
    bool unsatisfiable = false;
};
std::optional<ByteRange> parse_range(const std::optional<std::string>& header, std::uint64_t size) {
    if (!header) return std::nullopt;
    std::string text;
    for (const char c : *header)
        if (c != ' ' && c != '\t') text.push_back(c);
    if (!text.starts_with("bytes=") || text.find(',') != std::string::npos) return std::nullopt;
    text.erase(0, 6);
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 18 &&
               t.find_first_not_of("0123456789") == std::string::npos;
    };
    ByteRange r;
    if (a.empty()) {
        if (!digits(b)) return std::nullopt;
        const std::uint64_t suffix = std::stoull(b);
        if (suffix == 0 || size == 0) return ByteRange{0, 0, true};
        r.first = size - std::min(suffix, size);
        r.last = size - 1;
        return r;
    }
    if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
    r.first = std::stoull(a);
    if (!b.empty() && std::stoull(b) < r.first) return std::nullopt;
    if (r.first >= size) return ByteRange{0, 0, true};
    r.last = b.empty() ? size - 1 : std::stoull(b);
    r.last = std::min(r.last, size - 1);
    return r;
}

}  // namespace

Response _preview(Request& request) {
    const auto parts = segments(request.path);
    if (parts.size() != 4) return error_page(404);
    const std::string& token = parts[2];
    const std::string& index_text = parts[3];
    const auto session = find_session(token);
    // A session that the memory budget dropped is answered as the other routes answer it, so
    // that the page can say what to do; a token that never named one stays a 404.
    if (!session && was_dropped(token))
        return _json({{"error", "Sessão expirada. Processe novamente."}});
    if (!session) return error_page(404);
    const auto index = util::parse_integer(index_text);
    if (!index || *index < 0 || *index >= static_cast<long long>(session->clips.size()))
        return error_page(404);

    ClipWav wav;
    try {
        if (!session->audio) throw std::runtime_error("áudio indisponível nesta sessão");
        const audio::DecodedAudio& audio = *session->audio;
        // The same cut as a WAV export without fades: the clip's bounds clamped to the audio.
        const audio::ClipSpan span =
            audio::clip_bounds(audio, session->clips[static_cast<std::size_t>(*index)]);
        if (span.end_ms <= span.start_ms) throw audio::AudioError("Trecho inválido.");
        const auto samples = audio.span_ms(span.start_ms, span.end_ms);
        wav.pcm = std::string_view(reinterpret_cast<const char*>(samples.data()),
                                   samples.size() * sizeof(std::int16_t));
        wav.header = audio::wav_header(audio.sample_rate(), audio.channels(), wav.pcm.size());
    } catch (const std::exception& e) {
        return _json(error_reply("preview: " + failure_message(e), KIND_FAILURE));
    }
    const std::uint64_t size = wav.size();

    Response response;
    response.headers = {{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}};
    if (const auto range = parse_range(request.header("Range"), size)) {
        if (range->unsatisfiable) {
            response = error_page(416);
            response.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
            return response;
        }
        response.status = 206;
        response.headers.push_back({"Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                         std::to_string(range->last) + "/" +
                                                         std::to_string(size)});
        response.headers.push_back(
            {"Content-Length", std::to_string(range->last - range->first + 1)});
        // The session is held until the last byte is out: the samples are its.
        response.stream = [session, wav, part = *range](const BodyWriter& out) {
            wav.write(part.first, part.last + 1, out);
        };
        return response;
    }

    response.headers.push_back({"Content-Length", std::to_string(size)});
    response.stream = [session, wav, size](const BodyWriter& out) { wav.write(0, size, out); };
    return response;
}

}  // namespace marloft::web_server
