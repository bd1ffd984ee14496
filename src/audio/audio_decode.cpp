// Decoding a file to PCM in memory through ffmpeg. See decoded_audio.h.
//
// One ffmpeg run writes the PCM as a WAV stream into a memory file where the system offers one
// (wav_in_file.h), or else to a pipe (wav_stream.h). The stream's own header tells the sample
// rate and channel count that ffmpeg chose (the source's, since none is forced), so no text of
// ffmpeg's is parsed for them; its description of the input on stderr, printed before any PCM,
// gives the duration that the progress and the memory bound are measured against.
#include <atomic>
#include <string>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/tools.h"
#include "audio/wav_in_file.h"
#include "audio/wav_stream.h"
#include "util/memory_file.h"

namespace marloft::audio {

namespace {

void throw_if_failed(const FfmpegResult& result) {
    if (result.exit_code != 0 && refused_input_format(result.diagnostics))
        throw AudioError(kUnacceptedFormat);
    if (result.exit_code != 0)
        throw DecodeFailed("Não foi possível decodificar o áudio: " + ffmpeg_reason(result));
}

// The same decode into a memory file: no pipe, and the audio is a view of the file's pages.
DecodedAudio decode_into(const util::MemoryFile& file, util::ChildProcess child,
                         const DecodeOptions& options) {
    WavInFile wav(file, 0, options.max_pcm_bytes);
    child.stdout_file = &file;
    child.on_tick = [&] {
        const bool more = wav.look();
        if (more && options.on_progress) {
            if (const auto share = wav.share_written()) options.on_progress(*share);
        }
        return more;
    };
    throw_if_failed(run_ffmpeg(std::move(child), [&](std::string_view chunk) {
        wav.watch(chunk);
        if (options.on_stderr) options.on_stderr(chunk);
    }));
    return wav.finish();
}

}  // namespace

DecodedAudio decode_audio(const std::string& ffmpeg, const std::filesystem::path& path,
                          const DecodeOptions& options) {
    util::ChildProcess child;
    // A watching filter sees the decoder's own samples: ffmpeg converts to 16 bits after it, on
    // the way to the encoder, as it does when there is no filter at all.
    child.argv = wav_decode_arguments(ffmpeg, path, {},
                                      options.watch_filter.empty()
                                          ? std::vector<std::string>{}
                                          : std::vector<std::string>{"-af", options.watch_filter});
    if (memory_files_enabled()) {
        if (auto file = util::MemoryFile::create("marloft-pcm"))
            return decode_into(*file, std::move(child), options);
    }
    WavStreamReader reader(options.max_pcm_bytes);
    child.on_stdout = [&](std::string_view chunk) {
        reader.feed(chunk);
        if (options.on_progress) {
            if (const auto share = reader.share_received()) options.on_progress(*share);
        }
    };
    const FfmpegResult result = run_ffmpeg(std::move(child), [&](std::string_view chunk) {
        reader.watch(chunk);
        if (options.on_stderr) options.on_stderr(chunk);
    });
    throw_if_failed(result);
    return reader.finish();
}

namespace {
std::atomic<bool> memory_files_on{true};
}  // namespace

bool memory_files_enabled() {
    return memory_files_on.load();
}

void set_memory_files_enabled(bool enabled) {
    memory_files_on.store(enabled);
}

std::shared_ptr<const DecodedAudio> audio_carregado(const std::filesystem::path& path,
                                                    std::uint64_t max_pcm_bytes,
                                                    const std::function<void(double)>& on_progress,
                                                    std::optional<double> duration_seconds) {
    _configurar_ffmpeg();
    DecodeOptions options;
    options.max_pcm_bytes = max_pcm_bytes;
    options.on_progress = on_progress;
    return std::make_shared<const DecodedAudio>(
        duration_seconds ? decode_audio_in_parts(converter_path(), path, *duration_seconds, options)
                         : decode_audio(converter_path(), path, options));
}

}  // namespace marloft::audio
