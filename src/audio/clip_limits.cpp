// The clip count limit. See clip_limits.h.
#include "audio/clip_limits.h"

#include "audio/error.h"

namespace marloft::audio {

const char* const kTooManyClips =
    "Com essas configurações o arquivo daria mais de 20000 trechos, o máximo por arquivo. "
    "Aumente a duração dos trechos e processe novamente.";

void check_clip_count(std::uint64_t count) {
    if (count > kMaxClips) throw AudioError(kTooManyClips);
}

}  // namespace marloft::audio
