// The cues of a subtitle file. See subtitle_cues.h.
#include "audio/subtitle_cues.h"

#include <algorithm>

#include "audio/cue_timing.h"
#include "audio/error.h"
#include "audio/grouping.h"

namespace marloft::audio {

// Sentences are grouped into cues first, and the grouped cues, not the sentences, decide whether
// the file is scanned for silences; cues, limits and silences then meet in legendas_legiveis.
Silences division_silences(const Clips& cues, double longest, const std::filesystem::path& file) {
    Silences silences;
    // The comparison is strict: a cue lasting exactly `longest` does not start the scan.
    const bool needed = std::any_of(cues.begin(), cues.end(),
                                    [longest](const Clip& c) { return c.duration() > longest; });
    if (!needed) return silences;
    SpeechBlocks blocks;
    try {
        blocks = detectar_fala(file, kCueDivisionPause, std::nullopt);
    } catch (const AudioError&) {
        return silences;
    }
    // Each gap between neighbouring blocks becomes a silence, milliseconds turned to seconds: an
    // end of 4000 and a next start of 4600 give 4.0 to 4.6. Writing i + 1 < size() keeps an empty
    // list from wrapping below zero.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        silences.emplace_back(static_cast<double>(blocks[i].end) / 1000.0,
                              static_cast<double>(blocks[i + 1].start) / 1000.0);
    return silences;
}

Clips subtitle_cues(const Clips& sentences, std::optional<double> target,
                    std::optional<double> min_dur, std::optional<double> max_dur,
                    ReadingLimits limits, const std::filesystem::path& file) {
    // Replaces any maximum the caller set, and must come before the dereference below.
    limits.max_duration = grouping_lengths(target, min_dur, max_dur).max_dur;
    const Clips cues = agrupar_trechos(sentences, target, min_dur, max_dur, true);
    return legendas_legiveis(cues, limits, division_silences(cues, *limits.max_duration, file));
}

}  // namespace marloft::audio
