// Reading the silence detector's report into speech blocks. See speech.h. Kept apart from the
// detection itself, which runs ffmpeg, so that the reading of outside text can be tested and
// fuzzed alone.
#include "audio/error.h"
#include "audio/speech.h"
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

Silences silences_of(const SilenceReport& report, double duration) {
    Silences silences = report.silences;
    if (report.open_start && *report.open_start < duration)
        silences.emplace_back(*report.open_start, duration);
    return silences;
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

}  // namespace marloft::audio
