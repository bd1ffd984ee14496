// Decoding a file to PCM in memory through ffmpeg. See decoded_audio.h.
//
// One ffmpeg run writes the PCM as a WAV stream to a pipe. The stream's own header tells the
// sample rate and channel count that ffmpeg chose (the source's, since none is forced), so no
// text of ffmpeg's is parsed for them; its description of the input on stderr, printed before
// any PCM, gives the duration that sizes the buffer (wav_stream.h).
#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/tools.h"
#include "audio/wav_stream.h"

namespace marloft::audio {

DecodedAudio decode_audio(const std::string& ffmpeg, const std::filesystem::path& path) {
    WavStreamReader reader;
    util::ChildProcess child;
    // "info" is the level of the input's description; -nostats keeps progress lines out.
    child.argv = {ffmpeg,      "-hide_banner", "-nostdin",  "-nostats",
                  "-loglevel", "info",         "-i",        tool_path_argument(path),
                  "-vn",       "-sn",          "-dn",       "-map_metadata",
                  "-1",        "-c:a",         "pcm_s16le", "-f",
                  "wav",       "pipe:1"};
    child.on_stdout = [&](std::string_view chunk) { reader.feed(chunk); };
    const FfmpegResult result =
        run_ffmpeg(std::move(child), [&](std::string_view chunk) { reader.watch(chunk); });
    if (result.exit_code != 0)
        throw AudioError("Não foi possível decodificar o áudio: " + ffmpeg_reason(result));
    return reader.finish();
}

std::shared_ptr<const DecodedAudio> audio_carregado(const std::filesystem::path& path) {
    _configurar_ffmpeg();
    return std::make_shared<const DecodedAudio>(decode_audio(converter_path(), path));
}

}  // namespace marloft::audio
