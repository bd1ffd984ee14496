// Stand-ins for ffmpeg and ffprobe: shell scripts in a temp folder, found through
// MARLOFT_FFMPEG while nothing else can be found (the search path is an empty folder). Each
// records its arguments, one per line, then does what the test asks. One per test; the tool
// paths are process-wide, so not for tests that run side by side.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/tools.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace marloft::testing {

class FakeTools {
  public:
    FakeTools() {
        std::filesystem::create_directories(tmp_.path() / "empty-path");
        root = std::filesystem::canonical(tmp_.path()).string();
        ffmpeg = root + "/tools/ffmpeg.exe";
        ffprobe = root + "/tools/ffprobe.exe";
        ffmpeg_log = root + "/ffmpeg-args.txt";
        ffprobe_log = root + "/ffprobe-args.txt";
        ffmpeg_does("exit 0");
        ffprobe_does("printf '1.0\\n'");
        audio::set_prober_path("");
    }

    // The shell commands each tool runs after recording its arguments.
    void ffmpeg_does(const std::string& commands) { write_tool(ffmpeg, ffmpeg_log, commands); }
    void ffprobe_does(const std::string& commands) { write_tool(ffprobe, ffprobe_log, commands); }

    // ffmpeg writes `text` to its standard error, then exits with `status`.
    void ffmpeg_reports(const std::string& text, int status = 0) {
        const std::string file = root + "/stderr.txt";
        write_file(file, text);
        ffmpeg_does("/bin/cat " + shell_quote(file) + " >&2; exit " + std::to_string(status));
    }

    // The arguments of the last run (argv[0] left out); nullopt when the tool never ran.
    static std::optional<std::vector<std::string>> args_of(const std::filesystem::path& log) {
        if (!std::filesystem::exists(log)) return std::nullopt;
        std::vector<std::string> out;
        const std::string text = read_file(log);
        std::size_t begin = 0;
        for (std::size_t nl; (nl = text.find('\n', begin)) != std::string::npos; begin = nl + 1)
            out.push_back(text.substr(begin, nl - begin));
        return out;
    }
    std::optional<std::vector<std::string>> ffmpeg_args() const { return args_of(ffmpeg_log); }
    std::optional<std::vector<std::string>> ffprobe_args() const { return args_of(ffprobe_log); }

    std::string root;
    std::string ffmpeg, ffprobe;
    std::filesystem::path ffmpeg_log, ffprobe_log;

  private:
    static void write_tool(const std::string& tool, const std::filesystem::path& log,
                           const std::string& commands) {
        write_script(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                               shell_quote(log.string()) + "\n" + commands + "\n");
    }

    TempDir tmp_;
    ScopedEnv marloft_{"MARLOFT_FFMPEG",
                       (std::filesystem::canonical(tmp_.path()) / "tools" / "ffmpeg.exe").string()};
    ScopedEnv binary_{"FFMPEG_BINARY", std::nullopt};
    ScopedEnv path_{"PATH", (tmp_.path() / "empty-path").string()};
    ScopedProgramArgument argv0_{""};
};

}  // namespace marloft::testing
