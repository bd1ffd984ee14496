// Locating ffmpeg and ffprobe, and the process-wide tool paths. Every operation that runs a
// tool or decodes calls _configurar_ffmpeg() first; nothing is cached between calls. Any thread:
// the paths are guarded so that a reader always sees a whole path, the old one or the new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/launcher.h"

namespace marloft::audio {

// The ffmpeg executable to use; throws AudioError
// "ffmpeg não encontrado. Coloque ffmpeg.exe na pasta do app." when no candidate exists.
std::string _resolver_ffmpeg();

// Locates ffmpeg and ffprobe, writes the tool paths, returns the ffmpeg path.
std::string _configurar_ffmpeg();

// The tool paths as the last configuring call left them (empty before the first).
std::string converter_path();
std::string prober_path();
void set_converter_path(const std::string& path);
void set_prober_path(const std::string& path);

// The container duration in seconds, as ffprobe reports it. Configures the tools first.
// Throws AudioError when ffmpeg or ffprobe is missing, ffprobe fails, or its answer is not a
// number.
double _duracao(const std::filesystem::path& path);

// The text that names `path` on an ffmpeg or ffprobe command line. An ordinary path is passed
// unchanged. A relative path that begins with '-' would be read as an option, and one whose
// first component holds ':' as a protocol ("concat:", "http:"); both get "./" in front, which
// names the same file.
std::string tool_path_argument(const std::filesystem::path& path);

// ---- uploads are opened as one media file, nothing else ----
//
// An uploaded file is outside input: left to itself, ffmpeg picks a demuxer from the file's
// bytes, and some demuxers open further files or URLs that the file names (an HLS playlist, a
// concat list, a DASH manifest), so an upload could make the program read the user's other
// files. Every ffmpeg and ffprobe command that reads an upload puts these options before its
// "-i": only the local file protocol, and only demuxers of ordinary audio and video containers,
// none of which follows names found inside the file.
std::vector<std::string> upload_input_options();

// True when a tool's diagnostics say that it refused the input's demuxer or protocol.
bool refused_input_format(std::string_view diagnostics);

// The user's message for such a refusal.
extern const char* const kUnacceptedFormat;

// Runs ffprobe's `argv` (with upload_input_options before its file) to its end, its output
// captured. Throws AudioError when it cannot start or stalls, and kUnacceptedFormat when it
// refused the input's demuxer or protocol; any other exit code is the caller's to read.
util::CapturedRun run_upload_probe(const std::vector<std::string>& argv);

}  // namespace marloft::audio
