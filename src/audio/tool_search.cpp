// How the ffmpeg and ffprobe executables are looked for. See tool_search.h.
#include "audio/tool_search.h"

#include <system_error>

#include "util/app_paths.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"

namespace marloft::audio {
namespace fs = std::filesystem;

namespace {

// Folder candidates use the Windows file names on every system; see ffmpeg_candidates().
constexpr const char* kFfmpegFileName = "ffmpeg.exe";
constexpr const char* kFfprobeFileName = "ffprobe.exe";

// Folder of the program argument with links resolved; nullopt when it cannot be formed.
std::optional<fs::path> program_argument_dir(const std::string& argument) {
    if (argument.empty()) return std::nullopt;
    fs::path program = util::utf8_path(argument);
    if (!program.has_parent_path()) {
        // Started by a bare name: the shell found it along the search path, not in the current
        // folder, so the current folder says nothing about where the program lives.
        auto found = util::find_on_path(argument);
        if (!found) return std::nullopt;
        program = util::utf8_path(*found);
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(program, ec);
    if (ec) return std::nullopt;
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute : resolved).parent_path();
}

}  // namespace

FfmpegSearchInputs current_ffmpeg_search_inputs() {
    FfmpegSearchInputs in;
    in.marloft_ffmpeg = util::environment_variable("MARLOFT_FFMPEG");
    in.ffmpeg_binary = util::environment_variable("FFMPEG_BINARY");
    in.program_argument = util::program_argument();
    in.executable_path = util::executable_path();
    in.ffmpeg_on_path = util::find_on_path("ffmpeg");
    in.application_dir = util::application_dir();
    return in;
}

std::vector<std::optional<std::string>> ffmpeg_candidates(const FfmpegSearchInputs& in) {
    std::vector<std::optional<std::string>> c;
    c.push_back(in.marloft_ffmpeg);
    c.push_back(in.ffmpeg_binary);
    if (auto dir = program_argument_dir(in.program_argument))
        c.push_back(util::path_utf8(*dir / kFfmpegFileName));
    else
        c.push_back(std::nullopt);
    if (!in.executable_path.empty())
        c.push_back(util::path_utf8(in.executable_path.parent_path() / kFfmpegFileName));
    else
        c.push_back(std::nullopt);
    c.push_back(in.ffmpeg_on_path);
    if (!in.application_dir.empty())
        c.push_back(util::path_utf8(in.application_dir / kFfmpegFileName));
    else
        c.push_back(std::nullopt);
    return c;
}

std::optional<std::string> first_existing_file(
    const std::vector<std::optional<std::string>>& candidates) {
    for (const auto& candidate : candidates) {
        if (!candidate || candidate->empty()) continue;
        std::error_code ec;
        if (fs::is_regular_file(util::utf8_path(*candidate), ec)) return candidate;
    }
    return std::nullopt;
}

std::string ffprobe_candidate(const std::string& ffmpeg,
                              const std::optional<std::string>& on_path) {
    if (on_path) return *on_path;
    return util::path_utf8(util::utf8_path(ffmpeg).parent_path() / kFfprobeFileName);
}

}  // namespace marloft::audio
