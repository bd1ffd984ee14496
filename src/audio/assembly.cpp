// Clip assembly from speech blocks. See assembly.h.
#include "audio/assembly.h"

#include <algorithm>
#include <cmath>

#include "audio/clip_limits.h"
#include "audio/error.h"
#include "audio/millis.h"

namespace marloft::audio {
namespace {

// The fallback maximum when neither a maximum nor a target is given.
constexpr Millis kDefaultMaxMs = 600'000;

bool present(const std::optional<double>& v) {
    return v && *v != 0.0;
}

double seconds(Millis ms) {
    return static_cast<double>(ms) / 1000.0;
}

struct Span {
    Millis start, end;
};

}  // namespace

Millis effective_max_ms(std::optional<double> max_dur, std::optional<double> target) {
    if (present(max_dur) && *max_dur > 0.0) return seconds_to_ms(*max_dur);
    if (present(target)) return seconds_to_ms(*target);
    return kDefaultMaxMs;
}

Clips _montar_clips(const SpeechBlocks& chunks, std::optional<double> min_dur,
                    std::optional<double> max_dur, bool /*keep_short*/,
                    std::optional<double> target) {
    if (chunks.empty()) return {};

    const Millis max_ms = effective_max_ms(max_dur, target);
    const Millis min_ms = (present(min_dur) && *min_dur > 0.0) ? seconds_to_ms(*min_dur) : 0;
    Millis target_ms = max_ms;
    if (present(target))
        target_ms = seconds_to_ms(*target);
    else if (max_dur)
        target_ms = seconds_to_ms(*max_dur);
    // The merge limit in seconds: the maximum as given, or the effective one when none was.
    const double merge_limit = max_dur ? *max_dur : seconds(max_ms);

    // The three steps (cutting, accumulation, merging of short clips) run as one pass: each
    // piece is joined as soon as it is cut, and each clip is merged or appended as soon as it
    // closes. The result is the same as running them one after another, and it lets a split
    // that would pass kMaxClips stop there, holding no more than that many clips.
    Clips result;
    const auto merge_or_append = [&](const Span& closed) {
        const auto [s, e] = closed;
        if (e - s < min_ms && !result.empty() && seconds(e) - result.back().start <= merge_limit) {
            result.back() = Clip{result.back().start, seconds(e), result.back().text};
            return;
        }
        check_clip_count(result.size() + 1);
        result.push_back(Clip{seconds(s), seconds(e), {}});
    };
    std::optional<Span> acc;
    const auto close_clip = [&] {
        if (acc) merge_or_append(*acc);
        acc.reset();
    };
    const auto join = [&](const Span& piece) {
        if (!acc) {
            acc = piece;  // a piece that starts a clip is not tested, however long
            return;
        }
        const Millis candidate = piece.end - acc->start;
        if (candidate > max_ms) {
            close_clip();
            acc = piece;
        } else {
            acc->end = piece.end;
            if (candidate >= target_ms) close_clip();
        }
    };
    // Cutting. A negative max_ms yields no pieces at all.
    for (const auto& [s, e] : chunks) {
        if (e - s <= max_ms) {
            join({s, e});
            continue;
        }
        if (max_ms == 0)
            throw AudioError("A duração máxima do trecho deve ser de pelo menos 1 ms.");
        for (Millis start = s; max_ms > 0 && start < e;) {
            const Millis end = (e - start > max_ms) ? start + max_ms : e;
            join({start, end});
            start = end;
        }
    }
    close_clip();
    return result;
}

Clips dividir_por_silencio(const std::filesystem::path& path, std::optional<double> min_pause,
                           std::optional<double> min_dur, std::optional<double> max_dur,
                           bool keep_short, std::optional<double> thresh,
                           std::optional<double> target) {
    const SpeechBlocks blocks = detectar_fala(path, min_pause, thresh);
    return _montar_clips(blocks, min_dur, max_dur, keep_short, target);
}

ClipsAndAudio split_at_pauses_and_decode(const std::filesystem::path& path,
                                         std::optional<double> min_pause,
                                         std::optional<double> min_dur,
                                         std::optional<double> max_dur, bool keep_short,
                                         std::optional<double> thresh, std::optional<double> target,
                                         std::uint64_t max_pcm_bytes,
                                         const std::function<void(double)>& on_progress) {
    SpeechAndAudio found =
        detect_speech_and_decode(path, min_pause, thresh, max_pcm_bytes, on_progress);
    return {_montar_clips(found.blocks, min_dur, max_dur, keep_short, target),
            std::move(found.audio), std::move(found.silences), found.duration, std::nullopt};
}

ClipsAndAudio split_at_pauses_and_decode(const std::filesystem::path& path,
                                         std::optional<double> min_pause,
                                         std::optional<double> min_dur,
                                         std::optional<double> max_dur, bool keep_short,
                                         const SilenceLevel& level, std::optional<double> target,
                                         std::uint64_t max_pcm_bytes,
                                         const std::function<void(double)>& on_progress) {
    if (!level.automatic)
        return split_at_pauses_and_decode(path, min_pause, min_dur, max_dur, keep_short, level.db,
                                          target, max_pcm_bytes, on_progress);
    if (!min_pause) throw AudioError("A pausa mínima não foi informada.");
    ProbedAudio decoded = decode_with_duration(path, max_pcm_bytes, on_progress);
    DetectedCut cut = split_at_detected_pauses(*decoded.audio, decoded.duration, min_pause, min_dur,
                                               max_dur, keep_short, target);
    return {std::move(cut.clips), std::move(decoded.audio), std::move(cut.silences),
            decoded.duration, cut.findings};
}

DetectedCut split_at_detected_pauses(const DecodedAudio& audio, double duration,
                                     std::optional<double> min_pause, std::optional<double> min_dur,
                                     std::optional<double> max_dur, bool keep_short,
                                     std::optional<double> target,
                                     const std::function<void(double)>& on_progress) {
    if (!min_pause) throw AudioError("A pausa mínima não foi informada.");
    DetectedPauses found = detect_pauses(audio, *min_pause, on_progress);
    std::vector<Millis> forced;
    const SpeechBlocks blocks = cut_long_blocks(speech_blocks(found.report, duration), found.levels,
                                                effective_max_ms(max_dur, target), forced);
    DetectedCut cut;
    cut.clips = _montar_clips(blocks, min_dur, max_dur, keep_short, target);
    // A forced place that a short clip's merge joined again is no cut.
    for (const auto& c : cut.clips)
        if (std::binary_search(forced.begin(), forced.end(), std::llround(c.end * 1000.0)))
            ++found.findings.forced_cuts;
    cut.silences = silences_of(found.report, duration);
    cut.findings = found.findings;
    return cut;
}

}  // namespace marloft::audio
