// ffmpeg children of the audio library. See ffmpeg_child.h.
#include "audio/ffmpeg_child.h"

#include <algorithm>
#include <system_error>

#include "audio/error.h"
#include "util/utf8.h"

namespace marloft::audio {
namespace {

// A broken file can make ffmpeg repeat one complaint per frame; what matters for the message
// and for parsing its stream information is near the start and at the very end.
constexpr std::size_t kDiagnosticsCap = 256 * 1024;
constexpr std::size_t kTailCap = 4 * 1024;

}  // namespace

FfmpegResult run_ffmpeg(util::ChildProcess child,
                        const std::function<void(std::string_view)>& watch) {
    FfmpegResult result;
    std::string tail;
    child.on_stderr = [&](std::string_view chunk) {
        if (watch) watch(chunk);
        if (result.diagnostics.size() < kDiagnosticsCap)
            result.diagnostics.append(chunk.substr(
                0, std::min(chunk.size(), kDiagnosticsCap - result.diagnostics.size())));
        tail.append(chunk);
        if (tail.size() > 2 * kTailCap) tail.erase(0, tail.size() - kTailCap);
    };
    try {
        result.exit_code = util::run(child);
    } catch (const std::system_error& e) {
        throw AudioError("Não foi possível executar o ffmpeg: " + util::to_valid_utf8(e.what()));
    } catch (const util::ChildStalled&) {
        throw AudioError(stalled_tool_message("ffmpeg"));
    }
    // When stderr overflowed the cap, keep its end too, which holds the final complaint.
    if (result.diagnostics.size() >= kDiagnosticsCap) result.diagnostics += "\n" + tail;
    return result;
}

std::string stalled_tool_message(const std::string& tool) {
    return "O " + tool +
           " parou de responder e foi encerrado. O arquivo pode estar danificado ou não ser um "
           "arquivo comum: converta-o para MP3 ou WAV e processe novamente.";
}

std::string ffmpeg_reason(const FfmpegResult& result) {
    const auto lines = util::split_lines(util::to_valid_utf8(result.diagnostics));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string line = util::trim(*it);
        if (!line.empty()) return line;
    }
    return "ffmpeg terminou com código " + std::to_string(result.exit_code);
}

}  // namespace marloft::audio
