// Speech detection through ffmpeg's silencedetect. See speech.h.
#include "audio/speech.h"

#include <future>
#include <system_error>

#include "audio/error.h"
#include "audio/tools.h"
#include "util/job.h"
#include "util/launcher.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace marloft::audio {
namespace {

constexpr std::string_view kStartMarker = "silence_start:";
constexpr std::string_view kEndMarker = "silence_end:";
// How much of an unreadable line an error message quotes.
constexpr std::size_t kQuotedLineLength = 120;

double number_after(std::string_view line, std::size_t marker_pos, std::string_view marker) {
    const auto words = util::split_words(line.substr(marker_pos + marker.size()));
    if (!words.empty()) {
        if (const auto value = util::parse_double(words.front())) return *value;
    }
    throw AudioError("Saída inesperada do ffmpeg ao detectar pausas: \"" +
                     util::first_code_points(util::trim(line), kQuotedLineLength) + "\".");
}

}  // namespace

std::string silencedetect_filter(double thresh, double min_pause) {
    return "silencedetect=noise=" + util::format_general6(thresh) +
           "dB:d=" + util::format_general6(min_pause);
}

SilenceReport parse_silencedetect(std::string_view diagnostic) {
    // Usually valid already, and then read in place: only the diagnostic text is ever held.
    std::string repaired;
    if (!util::is_valid_utf8(diagnostic)) {
        repaired = util::to_valid_utf8(diagnostic);
        diagnostic = repaired;
    }
    SilenceReport report;
    util::for_each_line(diagnostic, [&](std::string_view line) {
        if (const auto at = line.find(kStartMarker); at != std::string_view::npos) {
            report.open_start = number_after(line, at, kStartMarker);
        } else if (const auto at_end = line.find(kEndMarker);
                   at_end != std::string_view::npos && report.open_start) {
            const double end = number_after(line, at_end, kEndMarker);
            report.silences.emplace_back(*report.open_start, end);
            report.open_start.reset();
        }
    });
    return report;
}

SpeechBlocks speech_blocks(const SilenceReport& report, double duration) {
    std::vector<std::pair<double, double>> spans;
    const auto& silences = report.silences;
    if (silences.empty()) {
        // Also when a silence is still open: it never closed, so nothing was found to cut at.
        spans.emplace_back(0.0, duration);
    } else {
        if (silences.front().first > 0.0) spans.emplace_back(0.0, silences.front().first);
        for (std::size_t i = 1; i < silences.size(); ++i) {
            if (silences[i - 1].second < silences[i].first)
                spans.emplace_back(silences[i - 1].second, silences[i].first);
        }
        const double last_end = silences.back().second;
        if (!report.open_start && last_end < duration) spans.emplace_back(last_end, duration);
        if (report.open_start && last_end < *report.open_start)
            spans.emplace_back(last_end, *report.open_start);
    }
    SpeechBlocks blocks;
    blocks.reserve(spans.size());
    for (const auto& [start, end] : spans)
        blocks.push_back({seconds_to_ms(start), seconds_to_ms(end)});
    return blocks;
}

SpeechBlocks detectar_fala(const std::filesystem::path& path, std::optional<double> min_pause,
                           std::optional<double> thresh) {
    const double threshold = thresh.value_or(kDefaultSilenceThreshold);
    _configurar_ffmpeg();
    if (!min_pause) throw AudioError("A pausa mínima não foi informada.");

    util::ChildProcess child;
    child.argv = {converter_path(),
                  "-hide_banner",
                  "-nostats",
                  "-i",
                  tool_path_argument(path),
                  "-af",
                  silencedetect_filter(threshold, *min_pause),
                  "-f",
                  "null",
                  "-"};
    // The null muxer writes nothing to stdout, so only stderr is kept.
    std::string diagnostic;
    child.on_stderr = [&](std::string_view chunk) { diagnostic.append(chunk); };
    int status = 0;
    try {
        status = util::run(child);
    } catch (const std::system_error& e) {
        throw AudioError(std::string("Não foi possível executar o ffmpeg: ") + e.what());
    }
    if (status != 0) throw AudioError("Falha ao analisar o áudio com ffmpeg.");

    const SilenceReport report = parse_silencedetect(diagnostic);
    diagnostic = std::string();  // the text is no longer needed while ffprobe runs
    return speech_blocks(report, _duracao(path));
}

}  // namespace marloft::audio

namespace marloft::audio {

SpeechAndAudio detect_speech_and_decode(const std::filesystem::path& path,
                                        std::optional<double> min_pause,
                                        std::optional<double> thresh,
                                        const std::function<void(double)>& on_progress) {
    const double threshold = thresh.value_or(kDefaultSilenceThreshold);
    const std::string ffmpeg = _configurar_ffmpeg();
    if (!min_pause) throw AudioError("A pausa mínima não foi informada.");

    // The probe takes a few milliseconds beside a decode of seconds; it works for the same job,
    // so that a Cancel ends it too.
    util::Job* job = util::current_job();
    std::future<double> duration = std::async(std::launch::async, [&path, job] {
        const util::JobScope scope(job);
        return _duracao(path);
    });
    const auto settle_probe = [&duration] {
        if (duration.valid()) duration.wait();
    };

    std::string diagnostic;
    DecodeOptions options;
    options.watch_filter = silencedetect_filter(threshold, *min_pause);
    options.on_stderr = [&](std::string_view chunk) { diagnostic.append(chunk); };
    options.on_progress = on_progress;
    std::shared_ptr<const DecodedAudio> audio;
    try {
        audio = std::make_shared<const DecodedAudio>(decode_audio(ffmpeg, path, options));
    } catch (const DecodeFailed&) {
        settle_probe();
        throw AudioError("Falha ao analisar o áudio com ffmpeg.");
    } catch (...) {
        settle_probe();
        throw;
    }
    SilenceReport report;
    try {
        report = parse_silencedetect(diagnostic);
    } catch (...) {
        settle_probe();
        throw;
    }
    diagnostic = std::string();
    return {speech_blocks(report, duration.get()), std::move(audio)};
}

}  // namespace marloft::audio
