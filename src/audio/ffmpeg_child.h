// Running the ffmpeg executable for the audio library: the launcher with stderr kept for the
// error message, and failures turned into AudioError with a message for the user. Internal to
// the engine. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/launcher.h"

namespace marloft::audio {

struct FfmpegResult {
    int exit_code = 0;
    std::string diagnostics;  // the head of stderr, capped; see kDiagnosticsCap
};

// Runs `child` (whose on_stderr is taken over here; `watch`, when given, sees each block of
// stderr as it arrives). A child that cannot be started becomes AudioError "Não foi possível
// executar o ffmpeg: ...", one killed for making no progress AudioError(stalled_tool_message);
// exceptions from the callbacks propagate after the child is stopped.
FfmpegResult run_ffmpeg(util::ChildProcess child,
                        const std::function<void(std::string_view)>& watch = {});

// The command line that decodes the upload at `path` to a 16-bit WAV stream on stdout, keeping
// its rate and channels: `input_options` go before "-i" (such as a seek), `output_options` after
// it (such as a filter or a length). stderr gives the input's description at level "info".
std::vector<std::string> wav_decode_arguments(const std::string& ffmpeg,
                                              const std::filesystem::path& path,
                                              const std::vector<std::string>& input_options = {},
                                              const std::vector<std::string>& output_options = {});

// The message for a tool (ffmpeg, ffprobe) that the launcher killed for making no progress.
std::string stalled_tool_message(const std::string& tool);

// The most telling line of ffmpeg's stderr (its last non-empty line), valid UTF-8, or a note of
// the exit status when stderr said nothing. Paths in the run's temp folder (util/private_temp.h)
// read "arquivo": they are names the user never chose.
std::string ffmpeg_reason(const FfmpegResult& result);

}  // namespace marloft::audio
