// What an export body asks for, read before anything is written: the session, the folder, the
// typed export settings, the chosen clips with the names they are written under, the one
// joined file or a file a clip, and the subtitle files. The export, the question of which of its
// files already exist and the writing of a cut list read a body the same way. Any request thread;
// the session is read without LOCK.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/clip.h"
#include "audio/clip_export.h"
#include "audio/cut_settings.h"
#include "util/json_text.h"
#include "web_server/http.h"
#include "web_server/sessions.h"

namespace marloft::web_server {

struct ExportPlan {
    std::shared_ptr<const Session> session;
    std::filesystem::path folder;
    audio::ExportSettings settings;
    // The chosen clips in the order asked, and the name each is written under (its own, or the
    // numbered one of its place).
    std::vector<audio::Clip> clips;
    std::vector<std::string> names;
    // The joined file's name (joinName, or the prefix's), its extension included, whether or
    // not the body asks to join: a cut list's CUE sheet names it.
    std::string joined_file;
    // Joined: the one file. Separate: one target per clip.
    std::optional<std::filesystem::path> joined;
    std::vector<audio::ExportTarget> targets;
    // A subtitle file was asked for and the session has text to put in it; its extension,
    // "srt" or "vtt" ("subtitle_format").
    bool srt = false;
    std::string subtitle_format;
};

// Either the reply that ends the request before any file (an expired session, nothing
// selected, no audio to join) or the plan. Throws for a body that cannot be read, as the export
// answers it. `make_folder`: create the folder as the export does; otherwise a missing folder
// is left missing (but a path that could not become one fails as the export would).
struct PlanOrReply {
    std::optional<ExportPlan> plan;
    std::optional<Response> reply;
};
PlanOrReply plan_export(const util::Json& body, bool make_folder);

// The place of the subtitles in the recording's times. Kept apart from the plan: a session name
// that makes no valid file name fails only once the audio files are written, as it always did.
// A joined file named as the recording takes that name for its own subtitles, and these go
// under "<name>_original".
std::filesystem::path srt_file(const ExportPlan& plan);

// The joined file's subtitles (a joined plan only): its own name with the subtitle extension,
// so that a player finds them beside it.
std::filesystem::path joined_subtitle_file(const ExportPlan& plan);

}  // namespace marloft::web_server
