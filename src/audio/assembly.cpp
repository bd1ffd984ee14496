// Clip assembly from speech blocks. See assembly.h.
#include "audio/assembly.h"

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

Clips _montar_clips(const SpeechBlocks& chunks, std::optional<double> min_dur,
                    std::optional<double> max_dur, bool /*keep_short*/,
                    std::optional<double> target) {
    if (chunks.empty()) return {};

    Millis max_ms = kDefaultMaxMs;
    if (present(max_dur) && *max_dur > 0.0)
        max_ms = seconds_to_ms(*max_dur);
    else if (present(target))
        max_ms = seconds_to_ms(*target);
    const Millis min_ms = (present(min_dur) && *min_dur > 0.0) ? seconds_to_ms(*min_dur) : 0;
    Millis target_ms = max_ms;
    if (present(target))
        target_ms = seconds_to_ms(*target);
    else if (max_dur)
        target_ms = seconds_to_ms(*max_dur);
    // The merge limit in seconds: the maximum as given, or the effective one when none was.
    const double merge_limit = max_dur ? *max_dur : seconds(max_ms);

    // Cutting. A negative max_ms yields no pieces at all.
    std::vector<Span> pieces;
    pieces.reserve(chunks.size());
    for (const auto& [s, e] : chunks) {
        if (e - s <= max_ms) {
            pieces.push_back({s, e});
            continue;
        }
        if (max_ms == 0)
            throw AudioError("A duração máxima do trecho deve ser de pelo menos 1 ms.");
        for (Millis start = s; max_ms > 0 && start < e;) {
            const Millis end = (e - start > max_ms) ? start + max_ms : e;
            pieces.push_back({start, end});
            start = end;
        }
    }
    if (pieces.empty()) return {};

    // Accumulation.
    std::vector<Span> closed;
    std::optional<Span> acc;
    const auto close_clip = [&] {
        if (acc) closed.push_back(*acc);
        acc.reset();
    };
    for (const auto& piece : pieces) {
        if (!acc) {
            acc = piece;  // a piece that starts a clip is not tested, however long
            continue;
        }
        const Millis candidate = piece.end - acc->start;
        if (candidate > max_ms) {
            close_clip();
            acc = piece;
        } else {
            acc->end = piece.end;
            if (candidate >= target_ms) close_clip();
        }
    }
    close_clip();

    // Short clips merged into the one before, each tested in turn.
    Clips result;
    result.reserve(closed.size());
    for (const auto& [s, e] : closed) {
        if (e - s < min_ms && !result.empty() && seconds(e) - result.back().start <= merge_limit) {
            result.back() = Clip{result.back().start, seconds(e), result.back().text};
        } else {
            result.push_back(Clip{seconds(s), seconds(e), {}});
        }
    }
    return result;
}

Clips dividir_por_silencio(const std::filesystem::path& path, std::optional<double> min_pause,
                           std::optional<double> min_dur, std::optional<double> max_dur,
                           bool keep_short, std::optional<double> thresh,
                           std::optional<double> target) {
    const SpeechBlocks blocks = detectar_fala(path, min_pause, thresh);
    return _montar_clips(blocks, min_dur, max_dur, keep_short, target);
}

}  // namespace marloft::audio
