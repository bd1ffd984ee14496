// The fixed-length split. See fixed_split.h.
#include "audio/fixed_split.h"

#include "audio/clip_limits.h"
#include "audio/error.h"
#include "audio/millis.h"
#include "audio/tools.h"

namespace marloft::audio {

namespace {

void check_target(std::optional<double> target) {
    if (!target) throw AudioError("A duração do bloco não foi informada.");
    // Written as "not above" so that a value that is not a number fails here too.
    if (!(*target > 0.0)) throw AudioError("A duração do bloco deve ser maior que zero.");
}

}  // namespace

Clips dividir_por_duracao(const std::filesystem::path& path, std::optional<double> target,
                          double* probed) {
    check_target(target);
    const double duration = _duracao(path);
    if (probed) *probed = duration;
    return fixed_blocks(seconds_to_ms(duration), target);
}

Clips fixed_blocks(Millis total, std::optional<double> target) {
    check_target(target);
    const Millis step = seconds_to_ms(*target);
    if (step == 0) throw AudioError("A duração do bloco deve ser de pelo menos 1 ms.");
    // Counted before the list is built, so that a tiny block never builds millions of clips.
    if (total > 0) check_clip_count(static_cast<std::uint64_t>(total / step + (total % step != 0)));

    Clips clips;
    // Written so that no sum can overflow, whatever the step: `total - s` is the rest.
    for (Millis s = 0; s < total;) {
        const Millis end = (total - s > step) ? s + step : total;
        clips.push_back({static_cast<double>(s) / 1000.0, static_cast<double>(end) / 1000.0, {}});
        s = end;
    }
    return clips;
}

}  // namespace marloft::audio
