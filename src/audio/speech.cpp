// Speech detection through ffmpeg's silencedetect. See speech.h.
#include "audio/speech.h"

#include <exception>
#include <future>
#include <system_error>

#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/pcm_pipe.h"
#include "audio/silence_scan.h"
#include "audio/tools.h"
#include "util/job.h"
#include "util/launcher.h"

namespace marloft::audio {

SpeechBlocks detectar_fala(const std::filesystem::path& path, std::optional<double> min_pause,
                           std::optional<double> thresh) {
    const double threshold = thresh.value_or(kDefaultSilenceThreshold);
    _configurar_ffmpeg();
    if (!min_pause) throw AudioError("A pausa mínima não foi informada.");

    util::ChildProcess child;
    child.argv = {converter_path(), "-hide_banner", "-nostats"};
    for (auto& option : upload_input_options()) child.argv.push_back(std::move(option));
    // Audio only: a cover picture, subtitles or data in the file would otherwise each need an
    // encoder of their own for the null muxer, which an ffmpeg built for audio does not have.
    for (std::string arg :
         {std::string("-i"), tool_path_argument(path), std::string("-vn"), std::string("-sn"),
          std::string("-dn"), std::string("-af"), silencedetect_filter(threshold, *min_pause),
          std::string("-f"), std::string("null"), std::string("-")})
        child.argv.push_back(std::move(arg));
    // The null muxer writes nothing to stdout, so only stderr is kept.
    std::string diagnostic;
    child.on_stderr = [&](std::string_view chunk) { diagnostic.append(chunk); };
    int status = 0;
    try {
        status = util::run(child);
    } catch (const std::system_error& e) {
        throw AudioError(std::string("Não foi possível executar o ffmpeg: ") + e.what());
    } catch (const util::ChildStalled&) {
        throw AudioError(stalled_tool_message("ffmpeg"));
    }
    if (status != 0 && refused_input_format(diagnostic)) throw AudioError(kUnacceptedFormat);
    if (status != 0) throw AudioError("Falha ao analisar o áudio com ffmpeg.");

    const SilenceReport report = parse_silencedetect(diagnostic);
    diagnostic = std::string();  // the text is no longer needed while ffprobe runs
    return speech_blocks(report, _duracao(path));
}

}  // namespace marloft::audio

namespace marloft::audio {

namespace {

// The probe of `path`'s duration, started on its own thread for the calling thread's job, so
// that a Cancel ends it too. The probe takes a few milliseconds beside a decode of seconds.
std::shared_future<double> probe_beside(const std::filesystem::path& path) {
    util::Job* job = util::current_job();
    return std::async(std::launch::async,
                      [&path, job] {
                          const util::JobScope scope(job);
                          return _duracao(path);
                      })
        .share();
}

// Runs `decode`, settling the probe before any failure leaves, so that its thread never outlives
// the path it reads. A decode that ffmpeg fails is the detection's failure.
template <class Decode>
std::shared_ptr<const DecodedAudio> decode_settling(const std::shared_future<double>& duration,
                                                    Decode&& decode) {
    try {
        return std::make_shared<const DecodedAudio>(decode());
    } catch (const DecodeFailed&) {
        duration.wait();
        throw AudioError("Falha ao analisar o áudio com ffmpeg.");
    } catch (...) {
        duration.wait();
        throw;
    }
}

}  // namespace

ProbedAudio decode_with_duration(const std::filesystem::path& path, std::uint64_t max_pcm_bytes,
                                 const std::function<void(double)>& on_progress) {
    const std::string ffmpeg = _configurar_ffmpeg();
    const std::shared_future<double> duration = probe_beside(path);
    DecodeOptions options;
    options.on_progress = on_progress;
    options.max_pcm_bytes = max_pcm_bytes;
    // The file may be decoded in two parts at once, which needs its duration; the decode starts
    // while the probe runs. A probe that fails lets the whole decode run, so that a file ffmpeg
    // cannot read fails as it does there; the probe's own failure is reported after it.
    auto audio = decode_settling(
        duration, [&] { return decode_audio_in_parts(ffmpeg, path, duration, options); });
    return {std::move(audio), duration.get()};
}

SpeechAndAudio detect_speech_and_decode(const std::filesystem::path& path,
                                        std::optional<double> min_pause,
                                        std::optional<double> thresh, std::uint64_t max_pcm_bytes,
                                        const std::function<void(double)>& on_progress) {
    const double threshold = thresh.value_or(kDefaultSilenceThreshold);
    const std::string ffmpeg = _configurar_ffmpeg();
    if (!min_pause) throw AudioError("A pausa mínima não foi informada.");

    // With settings whose reading this program follows, the silences are found in the decoded
    // PCM itself (silence_scan.h), so the decode is nothing but a decode; otherwise the filter
    // watches it.
    if (silence_rule(threshold, *min_pause, 1)) {
        ProbedAudio decoded = decode_with_duration(path, max_pcm_bytes, on_progress);
        const SilenceReport report = scan_silences(
            *decoded.audio, *silence_rule(threshold, *min_pause, decoded.audio->sample_rate()));
        return {speech_blocks(report, decoded.duration), std::move(decoded.audio),
                silences_of(report, decoded.duration), decoded.duration};
    }

    const std::shared_future<double> duration = probe_beside(path);
    std::string diagnostic;
    DecodeOptions options;
    options.watch_filter = silencedetect_filter(threshold, *min_pause);
    options.on_stderr = [&](std::string_view chunk) { diagnostic.append(chunk); };
    options.on_progress = on_progress;
    options.max_pcm_bytes = max_pcm_bytes;
    auto audio = decode_settling(duration, [&] { return decode_audio(ffmpeg, path, options); });
    SilenceReport report;
    try {
        report = parse_silencedetect(diagnostic);
    } catch (...) {
        duration.wait();
        throw;
    }
    diagnostic = std::string();
    const double seconds = duration.get();  // the probe's failure, if it failed
    return {speech_blocks(report, seconds), std::move(audio), silences_of(report, seconds),
            seconds};
}

double pcm_duration(const DecodedAudio& audio) {
    return static_cast<double>(audio.frames()) / static_cast<double>(audio.sample_rate());
}

SilenceReport silencedetect_pcm(const DecodedAudio& audio, double thresh, double min_pause,
                                const std::function<void(double)>& on_progress) {
    PcmInput input = pcm_wav_input(audio, on_progress);
    util::ChildProcess child;
    child.argv = {converter_path(), "-hide_banner", "-nostdin", "-nostats"};
    for (auto& arg : input.arguments) child.argv.push_back(std::move(arg));
    child.argv.insert(child.argv.end(),
                      {"-af", silencedetect_filter(thresh, min_pause), "-f", "null", "-"});
    child.stdin_source = std::move(input.feeder);
    std::string diagnostic;
    const FfmpegResult result =
        run_ffmpeg(std::move(child), [&](std::string_view chunk) { diagnostic.append(chunk); });
    if (result.exit_code != 0) throw AudioError("Falha ao analisar o áudio com ffmpeg.");
    return parse_silencedetect(diagnostic);
}

SpeechAndSilences detect_speech_in_pcm(const DecodedAudio& audio, std::optional<double> min_pause,
                                       std::optional<double> thresh,
                                       std::optional<double> duration_given,
                                       const std::function<void(double)>& on_progress) {
    const double threshold = thresh.value_or(kDefaultSilenceThreshold);
    _configurar_ffmpeg();
    if (!min_pause) throw AudioError("A pausa mínima não foi informada.");

    const double duration = duration_given.value_or(pcm_duration(audio));
    if (const auto rule = silence_rule(threshold, *min_pause, audio.sample_rate())) {
        const SilenceReport report = scan_silences(audio, *rule);
        if (on_progress) on_progress(1.0);
        return {speech_blocks(report, duration), silences_of(report, duration)};
    }

    const SilenceReport report = silencedetect_pcm(audio, threshold, *min_pause, on_progress);
    return {speech_blocks(report, duration), silences_of(report, duration)};
}

}  // namespace marloft::audio
