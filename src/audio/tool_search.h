// How the ffmpeg and ffprobe executables are looked for: the six ffmpeg candidates and the
// ffprobe beside the chosen ffmpeg (the command search itself is util::find_on_path). The inputs
// are explicit so that the order can be checked against temp folders. Reads only the file system
// and the environment; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marloft::audio {

// What the six candidates are formed from.
struct FfmpegSearchInputs {
    std::optional<std::string> marloft_ffmpeg;  // MARLOFT_FFMPEG, absent when unset
    std::optional<std::string> ffmpeg_binary;   // FFMPEG_BINARY, absent when unset
    std::string program_argument;               // the path the program was started by (argv[0])
    std::filesystem::path executable_path;      // the process's executable as the system reports it
    std::optional<std::string> ffmpeg_on_path;  // the command search's result for "ffmpeg"
    std::filesystem::path application_dir;      // the application folder
};

// The inputs as this process sees them now.
FfmpegSearchInputs current_ffmpeg_search_inputs();

// The six candidates in order; an input that is missing gives an absent candidate.
//  1. MARLOFT_FFMPEG; 2. FFMPEG_BINARY;
//  3. "ffmpeg.exe" in the folder of the program argument, made absolute against the current
//     folder with links resolved (a bare name, with no folder in it, was found along the search
//     path when the program started, so it is looked up there again rather than in the current
//     folder);
//  4. "ffmpeg.exe" beside the executable, links not resolved;
//  5. the command search's result; 6. "ffmpeg.exe" in the application folder.
std::vector<std::optional<std::string>> ffmpeg_candidates(const FfmpegSearchInputs& inputs);

// The first candidate that is present, not empty, and names an existing regular file (links
// followed; a folder does not count), returned unchanged.
std::optional<std::string> first_existing_file(
    const std::vector<std::optional<std::string>>& candidates);

// The ffprobe to pair with `ffmpeg`: the command search's result for "ffprobe" when there is
// one, otherwise "ffprobe.exe" in the folder of `ffmpeg`. Not checked for existence.
std::string ffprobe_candidate(const std::string& ffmpeg, const std::optional<std::string>& on_path);

}  // namespace marloft::audio
