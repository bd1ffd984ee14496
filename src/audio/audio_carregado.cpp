// Loading a file for a session. Kept apart from clip_audio.cpp so that code which never loads
// files does not link the tool search.
#include "audio/clip_audio.h"
#include "audio/tools.h"

namespace marloft::audio {

std::shared_ptr<const DecodedAudio> audio_carregado(const std::filesystem::path& path,
                                                    std::uint64_t max_pcm_bytes) {
    _configurar_ffmpeg();
    return std::make_shared<const DecodedAudio>(
        decode_audio(converter_path(), path, max_pcm_bytes));
}

}  // namespace marloft::audio
