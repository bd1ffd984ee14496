// The command line's arguments read into what a run does: the command, the input files, the
// folder, and the typed settings (audio/cut_settings.h) read from the same settings record a
// route reads, so that the defaults, the checks and their messages are the service's. Pure;
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/cut_lists.h"
#include "audio/cut_settings.h"

namespace marloft::cli {

// Arguments that make no run: the message (Portuguese) says what is wrong; the program prints it
// with a pointer to --help and exits with kExitUsage.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The exit codes: every file done, some file failed, the arguments make no run, and a run that
// the user interrupted (128 + SIGINT, as shells report it).
inline constexpr int kExitDone = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

enum class Command { help, version, cut, subtitles };

struct Run {
    Command command = Command::help;
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path folder;
    audio::CutSettings cut;
    audio::ExportSettings output;
    bool join = false;
    std::string join_name;  // empty: the prefix's ("<prefix>_unido")
    std::vector<audio::ListForm> lists;
    std::optional<std::string> subtitle_format;  // "srt" or "vtt"; cortar writes one when set
    std::optional<std::string> language;         // legendar's
    bool json_lines = false;
    bool quiet = false;
};

// Reads the arguments (argv[0] left out). Options take their value as the next argument or
// after '=' ("--alvo=30"); "--" ends the options. Throws UsageError.
Run read_arguments(const std::vector<std::string>& args);

// The text of --help, in Portuguese.
const char* help_text();

}  // namespace marloft::cli
