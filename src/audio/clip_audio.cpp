// Envelopes and exports of clips. See clip_audio.h.
#include "audio/clip_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include "audio/audio_files.h"
#include "audio/error.h"
#include "audio/tools.h"

namespace marloft::audio {
namespace fs = std::filesystem;

namespace {
// Full scale of a 16-bit sample: -32768 maps to exactly 1.0.
constexpr double kFullScale = 32768.0;

// The smallest and largest of a non-empty run. Envelopes of a whole file look at every sample
// once; lanes of a fixed width, fed from a local copy of each block (so that the compiler sees
// no aliasing), are kept in vector registers.
std::pair<std::int16_t, std::int16_t> min_max(std::span<const std::int16_t> run) {
    // A run of 100 samples fills the lanes with samples 0 to 31, folds in the blocks at 32 and 64,
    // and leaves 96 to 99 to the plain loop at the end.
    constexpr std::size_t kLanes = 32;
    // Reads run[0] unconditionally, so the caller must never pass an empty run; waveform stops
    // before it would.
    std::int16_t lo = run[0], hi = run[0];
    std::size_t k = 0;
    if (run.size() >= kLanes) {
        // Both arrays start as copies of the first block, so no sentinel extremes are needed and
        // the block loop begins at the second block.
        std::int16_t lows[kLanes], highs[kLanes];
        std::memcpy(lows, run.data(), sizeof lows);
        std::memcpy(highs, run.data(), sizeof highs);
        for (k = kLanes; k + kLanes <= run.size(); k += kLanes) {
            std::int16_t block[kLanes];
            std::memcpy(block, run.data() + k, sizeof block);
            for (std::size_t j = 0; j < kLanes; ++j) {
                lows[j] = block[j] < lows[j] ? block[j] : lows[j];
                highs[j] = block[j] > highs[j] ? block[j] : highs[j];
            }
        }
        for (std::size_t j = 0; j < kLanes; ++j) {
            lo = std::min(lo, lows[j]);
            hi = std::max(hi, highs[j]);
        }
    }
    // Takes what is left after the last whole block, or the entire run when it is shorter than
    // kLanes, as k is then still 0.
    for (; k < run.size(); ++k) {
        lo = std::min(lo, run[k]);
        hi = std::max(hi, run[k]);
    }
    return {lo, hi};
}

}  // namespace

// Only one side of each bound is limited, so a clip wholly outside comes back reversed rather than
// empty: on 5 seconds of audio, a clip from 6 to 7 gives {6000, 5000}. Callers must test end_ms <=
// start_ms before they use the span.
ClipSpan clip_bounds(const DecodedAudio& audio, const Clip& clip) {
    return {std::max<Millis>(0, seconds_to_ms(clip.start)),
            std::min(audio.length_ms(), seconds_to_ms(clip.end))};
}

Clips fit_to_audio(const Clips& clips, const DecodedAudio& audio) {
    Clips fitted;
    fitted.reserve(clips.size());
    const Millis length = audio.length_ms();
    for (const Clip& c : clips) {
        const ClipSpan span = clip_bounds(audio, c);
        // The first test keeps a reversed span from reaching span_ms. The second asks the audio
        // itself, since a positive length in milliseconds does not prove that a frame lies there.
        if (span.end_ms <= span.start_ms || audio.span_ms(span.start_ms, span.end_ms).empty())
            continue;
        // Times inside the audio keep their full precision instead of being rounded to the
        // milliseconds used for the test. With 10000 ms of audio, an end of 10.0004 truncates to
        // 10000, is not past the length and stays as it is, while 10.5 becomes 10.0.
        const double start = c.start < 0.0 ? 0.0 : c.start;
        const double end =
            seconds_to_ms(c.end) > length ? static_cast<double>(length) / 1000.0 : c.end;
        fitted.push_back(Clip{start, end, c.text});
    }
    return fitted;
}

std::vector<double> waveform(const DecodedAudio& audio, const Clip& clip, int bins) {
    // Must come before the cast below, which would turn a negative count into an enormous size.
    if (bins < 1) return {};
    std::vector<double> bars(static_cast<std::size_t>(bins), 0.0);
    const ClipSpan span = clip_bounds(audio, clip);
    if (span.end_ms <= span.start_ms) return bars;
    const auto samples = audio.span_ms(span.start_ms, span.end_ms);
    if (samples.empty()) return bars;
    // Counted in interleaved samples, so a stereo bar takes its peak over both channels. 1000
    // samples in 60 bars give runs of 16; 40 samples give runs of 1 and fill the first 40 bars.
    const std::size_t run = std::max<std::size_t>(1, samples.size() / bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const std::size_t from = i * run;
        if (from >= samples.size()) break;  // the rest stay 0.0
        const std::size_t to = std::min(samples.size(), from + run);
        const auto [lo, hi] = min_max(samples.subspan(from, to - from));
        // The loudest sample may be negative, so both extremes count. They are compared as int
        // because the magnitude of -32768 does not fit in 16 bits. A peak of 16384 gives a bar of
        // 0.5.
        const int peak = std::max(std::abs(int{lo}), std::abs(int{hi}));
        bars[i] = std::min(1.0, peak / kFullScale);
    }
    return bars;
}

fs::path exportar(const DecodedAudio& audio, const Clip& clip, const fs::path& destination,
                  const std::string& fmt, const std::string& bitrate,
                  std::optional<Millis> fade_ms) {
    const ClipSpan span = clip_bounds(audio, clip);
    if (span.end_ms <= span.start_ms) throw AudioError("Trecho inválido.");
    DecodedAudio piece = audio.slice(span.start_ms, span.end_ms);
    // An absent fade is an error, unlike zero or a negative value, which exports without fades. It
    // is checked after the span, so an invalid clip is reported first.
    if (!fade_ms) throw AudioError("Duração do fade ausente.");
    if (*fade_ms > 0) {
        // Half the piece at most, so that the two fades cannot overlap: 2000 ms asked of a 3000 ms
        // piece becomes 1500 ms at each end.
        const Millis fade = std::min(*fade_ms, piece.length_ms() / 2);
        piece = std::move(piece).fade_in(fade).fade_out(fade);
    }
    // The comparison is case-sensitive and has no error branch: "MP3" or "flac" gives a WAV here,
    // whereas exportar_formato passes the name on to write_in_format, which refuses those it does
    // not know.
    if (fmt == "mp3")
        write_mp3(piece, destination, bitrate, converter_path());
    else
        write_wav(piece, destination);
    return destination;
}

DecodedAudio juntar_trechos(const DecodedAudio& audio, const std::vector<Clip>& clips) {
    if (clips.empty()) throw std::invalid_argument("no clips to join");
    // Straight from the spans into one buffer: the joined audio is the only copy made.
    std::vector<std::span<const std::int16_t>> spans;
    spans.reserve(clips.size());
    std::size_t total = 0;
    for (const Clip& c : clips) {
        // Each clip is looked up on its own, in list order, so clips that overlap or repeat put
        // the same samples into the result again. The total is summed here so that the buffer can
        // be reserved once before the copying.
        spans.push_back(audio.span_ms(seconds_to_ms(c.start), seconds_to_ms(c.end)));
        total += spans.back().size();
    }
    PcmSamples joined;
    joined.reserve(total);
    for (const auto& s : spans) joined.insert(joined.end(), s.begin(), s.end());
    return DecodedAudio(audio.sample_rate(), audio.channels(), std::move(joined));
}

std::vector<JoinedSpan> joined_frames(const DecodedAudio& audio, const std::vector<Clip>& clips) {
    std::vector<JoinedSpan> spans;
    spans.reserve(clips.size());
    std::int64_t at = 0;
    const auto channels = static_cast<std::size_t>(audio.channels());
    const std::int16_t* origin = audio.samples().data();
    for (const Clip& c : clips) {
        // The same spans as juntar_trechos, read for where they lie rather than copied.
        const auto span = audio.span_ms(seconds_to_ms(c.start), seconds_to_ms(c.end));
        // The span counts samples of all channels: 8820 stereo samples are 4410 frames. If 2205
        // frames follow, the two places are 0 to 4410 and 4410 to 6615.
        const auto frames = static_cast<std::int64_t>(span.size() / channels);
        // An empty span need not point into the audio's buffer, so its pointer is not subtracted;
        // the clip gets the audio's end as its source and a place of zero width. It keeps its
        // entry, because cut_list pairs places and clips by index.
        const auto first = static_cast<std::int64_t>(
            frames ? static_cast<std::size_t>(span.data() - origin) / channels : audio.frames());
        spans.push_back({at, at + frames, first});
        at += frames;
    }
    return spans;
}

// At 8000 frames a second, a span from 80000 to 120000 with source_from 240000 covers seconds 30
// to 35 of the source and starts at second 10 of the joined audio. A cue from 29 to 32 is cut to
// 30 to 32 and comes out as 10 to 12.
Clips joined_cues(const Clips& cues, const std::vector<JoinedSpan>& spans, int sample_rate) {
    constexpr double kShortest = 0.001;
    const auto rate = static_cast<double>(sample_rate);
    Clips out;
    for (const JoinedSpan& span : spans) {
        const double source_start = static_cast<double>(span.source_from) / rate;
        const double source_end =
            static_cast<double>(span.source_from + span.to - span.from) / rate;
        const double joined_start = static_cast<double>(span.from) / rate;
        for (const Clip& cue : cues) {
            if (cue.text.empty()) continue;
            const double from = std::max(cue.start, source_start);
            const double to = std::min(cue.end, source_end);
            // Also drops cues that miss the span, whose difference is negative: a cue from 40 to
            // 41 against a span from 30 to 35 gives 35 - 40. A span of zero width takes no cue for
            // the same reason.
            if (to - from < kShortest) continue;
            // Measured from the span's start, so that a cue that begins with the clip begins
            // exactly where the clip's chapter does.
            out.push_back({joined_start + (from - source_start), joined_start + (to - source_start),
                           cue.text});
        }
    }
    return out;
}

void exportar_formato(const DecodedAudio& audio, const fs::path& destination,
                      const std::string& fmt, const std::string& bitrate,
                      const std::vector<Chapter>& chapters) {
    write_in_format(audio, destination, fmt, bitrate, converter_path(), chapters);
}

}  // namespace marloft::audio
