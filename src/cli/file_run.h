// One input file of the command line, as one job: cut, exported and listed (cortar), or
// transcribed into a subtitle file (legendar), through the same engine calls as the service's
// routes. A file's failure is its own: what it leaves is only files written whole, listed in its
// outcome. Called on the main thread; the job may be cancelled from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/clip.h"
#include "cli/arguments.h"
#include "util/job.h"
#include "util/json_text.h"

namespace marloft::cli {

struct FileOutcome {
    std::filesystem::path input;
    std::filesystem::path folder;  // where its files go
    bool ok = false;
    bool cancelled = false;
    std::string error;  // the user's message when not ok
    // cortar: the file seems incomplete, its header stating more audio than could be read
    // (audio/media_probe.h); the cut is of what was read.
    std::optional<std::string> warning;
    double duration = 0;  // of the decoded audio, in seconds (cortar)
    audio::Clips clips;   // cortar: the clips; legendar: the cues
    // The file each clip went to (a separate export), one a clip; empty when joined.
    std::vector<std::filesystem::path> clip_files;
    // Every file written whole: the clips' in their order, then the others as written.
    std::vector<std::filesystem::path> written;
};

// cortar for one file into `folder` (created when the cut succeeded), the work reported to `job`.
FileOutcome cut_one(const Run& run, const std::filesystem::path& input,
                    const std::filesystem::path& folder, util::Job& job);

// legendar for one file, its subtitles written to `folder` / "<stem>_legenda.<format>".
FileOutcome subtitles_one(const Run& run, const std::filesystem::path& input,
                          const std::string& stem, const std::filesystem::path& folder,
                          util::Job& job);

// The outcome as --json prints it, one line: {"entrada", "ok", "pasta", "duracao", "trechos",
// "clips": [{"start", "end", "duration", "arquivo"}...], "arquivos"} and, for a failure,
// "error" (and "cancelado" when the user stopped it) after "ok"; a file done with a warning
// has "aviso" there.
util::Json outcome_json(const FileOutcome& outcome);

// A stem as one folder or file name inside the output folder, whatever the input's name holds:
// separators and the characters Windows refuses become "_", a name of nothing (or of dots)
// becomes "arquivo", a device name of Windows gets a "_"; as the page names a batch's folders.
std::string safe_name(const std::string& stem);

// The stems made distinct as file systems see them (case aside): the second "entrevista"
// becomes "entrevista (2)".
std::vector<std::string> distinct_names(const std::vector<std::string>& names);

}  // namespace marloft::cli
