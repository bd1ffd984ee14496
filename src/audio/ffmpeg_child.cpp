// ffmpeg children of the audio library. See ffmpeg_child.h.
#include "audio/ffmpeg_child.h"

#include <algorithm>
#include <system_error>

#include "audio/error.h"
#include "audio/tools.h"
#include "util/private_temp.h"
#include "util/utf8.h"
#include "util/utf8_path.h"

namespace marloft::audio {
namespace {

// A broken file can make ffmpeg repeat one complaint per frame; what matters for the message
// and for parsing its stream information is near the start and at the very end.
constexpr std::size_t kDiagnosticsCap = 256 * 1024;
constexpr std::size_t kTailCap = 4 * 1024;

// ffmpeg names its input and output in its complaints, and the files it reads and writes for
// the engine (uploads, compact audio, pieces) lie in the run's temp folder under names the
// user never chose: the message says "arquivo" in their place. Those names hold no space.
std::string without_temp_paths(std::string line) {
    std::string folder;
    try {
        folder = util::path_utf8(util::private_temp_dir());
    } catch (const std::exception&) {
        return line;
    }
    if (folder.empty()) return line;
    for (std::size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at)) {
        std::size_t end = at + folder.size();
        while (end < line.size() &&
               std::string_view(" :'\",;").find(line[end]) == std::string_view::npos)
            ++end;
        // A full stop that ends the sentence is not part of the name.
        while (end > at + folder.size() && line[end - 1] == '.') --end;
        line.replace(at, end - at, "arquivo");
        at += 7;
    }
    return line;
}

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

std::vector<std::string> wav_decode_arguments(const std::string& ffmpeg,
                                              const std::filesystem::path& path,
                                              const std::vector<std::string>& input_options,
                                              const std::vector<std::string>& output_options) {
    // "info" is the level of the input's description (and of silencedetect's report);
    // -nostats keeps progress lines out.
    std::vector<std::string> argv = {ffmpeg,     "-hide_banner", "-nostdin",
                                     "-nostats", "-loglevel",    "info"};
    for (auto& option : upload_input_options()) argv.push_back(std::move(option));
    argv.insert(argv.end(), input_options.begin(), input_options.end());
    argv.insert(argv.end(), {"-i", tool_path_argument(path)});
    argv.insert(argv.end(), {"-vn", "-sn", "-dn", "-map_metadata", "-1"});
    argv.insert(argv.end(), output_options.begin(), output_options.end());
    argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-f", "wav", "pipe:1"});
    return argv;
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
        if (!line.empty()) return without_temp_paths(std::move(line));
    }
    return "ffmpeg terminou com código " + std::to_string(result.exit_code);
}

}  // namespace marloft::audio
