// Exporting a cut's clips: one file a clip, written by as many workers as the machine has cores,
// or the clips joined into one file carrying their chapters, with subtitles in its times; and
// the cut list that describes either. What the export route and the command line share. Any
// thread; each call works for the calling thread's job (util/job.h), which its workers take over.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/clip.h"
#include "audio/cut_lists.h"
#include "audio/cut_settings.h"
#include "audio/decoded_audio.h"
#include "util/job.h"

namespace marloft::audio {

// The name a clip without a name of its own is exported under: "<prefix>_001" for the first.
std::string numbered_name(std::string_view prefix, std::size_t position);

// The joined file's name without its extension when none is given: "<prefix>_unido".
std::string joined_name(std::string_view prefix);

// One file of a separate export.
struct ExportTarget {
    const Clip* clip;
    std::filesystem::path path;
};

// A separate export that a Cancel (no failure) or a failure stopped once some files were
// written whole, with their number.
struct PartlyWritten {
    std::size_t written;
    std::exception_ptr failure;
};

// Writes the clips of `targets` from `audio`, as many at once as the machine has cores: each
// ffmpeg encoder is a process of its own, and alone one of them leaves the other cores idle.
// Files that share one name go to the same worker in the order asked, so that the last of them
// is the one that stays, as when they are written one after another. Every file is written
// whole or not at all (exportar replaces the destination only once the new file is complete).
// After a failure or a Cancel no new file is started; the failure of the earliest file in the
// order asked is the one reported, as PartlyWritten when files were written before it stopped
// the rest (also for a Cancel, with no failure). `on_written`, when given, receives each file
// written, from the worker that wrote it, one call at a time. Returns the number written.
std::size_t write_separately(
    const DecodedAudio& audio, const std::vector<ExportTarget>& targets,
    const ExportSettings& settings, util::Job& job,
    const std::function<void(const std::filesystem::path&)>& on_written = {});

// The cut list of `clips` exported under `names` (one a clip): their times and texts, and their
// places in the joined file `joined_file` of `format` as juntar_trechos lays them out.
CutList cut_list(const DecodedAudio& audio, const std::vector<Clip>& clips,
                 const std::vector<std::string>& names, std::string source, std::string joined_file,
                 std::string format);

// The clips joined (juntar_trechos) and written to `destination` in `settings.format`, with a
// chapter a clip, titled with its name, where the format holds chapters (audio_files.h).
void export_joined(const DecodedAudio& audio, const std::vector<Clip>& clips,
                   const std::vector<std::string>& names, const std::filesystem::path& destination,
                   const ExportSettings& settings);

// The subtitles of the file export_joined writes from the same `clips`: `cues`, timed against
// the recording, moved to where each clip lies in the joined audio (joined_cues over
// joined_frames, the layout of its chapters and of cut_list) and cut at the clip's edges, each
// ending `min_gap` seconds before the next (keep_gap): the clips follow one another there
// without a pause, and one clip's last cue would otherwise run into the next one's first.
Clips joined_subtitles(const DecodedAudio& audio, const std::vector<Clip>& clips, const Clips& cues,
                       double min_gap);

// Writes `text` to `destination` whole or not at all (output_file.h).
void write_text_file(const std::filesystem::path& destination, std::string_view text);

}  // namespace marloft::audio
