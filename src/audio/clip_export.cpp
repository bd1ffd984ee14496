// Exporting a cut's clips. See clip_export.h.
#include "audio/clip_export.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "audio/clip_audio.h"
#include "audio/cue_timing.h"
#include "util/atomic_file.h"

namespace marloft::audio {

std::string numbered_name(std::string_view prefix, std::size_t position) {
    char digits[32];
    // Three digits are the minimum, not a limit: position 7 gives "_007" and position 1000 gives
    // "_1000".
    std::snprintf(digits, sizeof digits, "%03zu", position);
    return std::string(prefix) + "_" + digits;
}

std::string joined_name(std::string_view prefix) {
    return std::string(prefix) + "_unido";
}

std::size_t write_separately(const DecodedAudio& audio, const std::vector<ExportTarget>& targets,
                             const ExportSettings& settings, util::Job& job,
                             const std::function<void(const std::filesystem::path&)>& on_written) {
    // Groups of indices that share a path, in the order of their first file.
    std::vector<std::vector<std::size_t>> groups;
    {
        std::map<std::filesystem::path, std::size_t> group_of;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // groups.size() is the index a new path's group is about to get; a path already seen
            // keeps its first one. Paths a, b, a give the groups {0, 2} and {1}.
            const auto [it, fresh] = group_of.try_emplace(targets[i].path, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }
    std::atomic<std::size_t> next_group{0}, written{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;  // guards failure and failed_at, and the calls of on_written
    std::exception_ptr failure;
    std::size_t failed_at = targets.size();

    // Run by every thread, the calling one included. The shared counter hands each group to
    // exactly one worker, which writes its files in order, so two workers never write to the same
    // path from this list.
    const auto work = [&] {
        const util::JobScope scope(&job);
        // stop is tested before the counter is advanced, so that after a failure no further group
        // is claimed.
        for (std::size_t g; !stop && (g = next_group++) < groups.size();) {
            for (const std::size_t i : groups[g]) {
                try {
                    // Thrown inside the try, so a Cancel stops the other workers by the same route
                    // as a failed write; the two are told apart only after the join.
                    job.throw_if_cancelled();
                    exportar(audio, *targets[i].clip, targets[i].path, settings.format,
                             settings.bitrate, settings.fade_ms);
                    job.set_stage_done(static_cast<double>(++written) /
                                       static_cast<double>(targets.size()));
                    // The file is already counted in written at this point. If the callback
                    // throws, that is handled as a failure of this file, and the lock is released
                    // on the way out before the handler takes it again.
                    if (on_written) {
                        std::lock_guard lock(failure_mutex);
                        on_written(targets[i].path);
                    }
                } catch (...) {
                    stop = true;
                    std::lock_guard lock(failure_mutex);
                    // failed_at starts past the last index, so the first failure is always
                    // recorded; later ones replace it only with a smaller index. Failures at 5 and
                    // then 2 leave that of 2.
                    if (i < failed_at) {
                        failed_at = i;
                        failure = std::current_exception();
                    }
                    return;
                }
            }
        }
    };
    // hardware_concurrency may return 0, hence the floor of one. With no targets there are no
    // groups, no thread is started and the result is 0.
    const std::size_t workers =
        std::min<std::size_t>(groups.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is a worker too: 3 groups on 8 cores start two
    // threads.
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    // The threads use this function's locals by reference, so they must end before it returns or
    // throws. After the join, failure can be read without the mutex.
    for (auto& t : threads) t.join();
    if (failure) {
        // Whatever else a worker met, a Cancel is the answer once it came.
        if (job.cancelled()) throw PartlyWritten{written.load(), nullptr};
        if (written > 0) throw PartlyWritten{written.load(), failure};
        // Nothing was written, so the caller gets the original exception with its own type instead
        // of a PartlyWritten.
        std::rethrow_exception(failure);
    }
    return written.load();
}

CutList cut_list(const DecodedAudio& audio, const std::vector<Clip>& clips,
                 const std::vector<std::string>& names, std::string source, std::string joined_file,
                 std::string format) {
    CutList list;
    list.sample_rate = audio.sample_rate();
    list.source = std::move(source);
    list.joined_file = std::move(joined_file);
    list.joined_format = std::move(format);
    const std::vector<JoinedSpan> places = joined_frames(audio, clips);
    list.clips.reserve(clips.size());
    // places has one entry a clip, in the same order. A list of names shorter than the clips is
    // allowed: the clips beyond it get an empty name.
    for (std::size_t i = 0; i < clips.size(); ++i)
        list.clips.push_back({clips[i].start, clips[i].end, i < names.size() ? names[i] : "",
                              clips[i].text, places[i].from, places[i].to});
    return list;
}

void export_joined(const DecodedAudio& audio, const std::vector<Clip>& clips,
                   const std::vector<std::string>& names, const std::filesystem::path& destination,
                   const ExportSettings& settings) {
    // Built only to derive the chapters, so source and file name stay empty. Its places and the
    // samples come from the same clips and audio, which keeps chapters and sound aligned. An empty
    // clip list throws in juntar_trechos, before anything is written.
    const CutList list = cut_list(audio, clips, names, "", "", settings.format);
    exportar_formato(juntar_trechos(audio, clips), destination, settings.format, settings.bitrate,
                     joined_chapters(list));
}

Clips joined_subtitles(const DecodedAudio& audio, const std::vector<Clip>& clips, const Clips& cues,
                       double min_gap) {
    // The gap is applied after the move, because cues far apart in the recording can become
    // neighbours only in the joined times.
    return keep_gap(joined_cues(cues, joined_frames(audio, clips), audio.sample_rate()), min_gap);
}

void write_text_file(const std::filesystem::path& destination, std::string_view text) {
    util::write_file_safely(destination, [&](std::FILE* file) {
        util::write_all(file, text.data(), text.size(), destination);
    });
}

}  // namespace marloft::audio
