// Silence detection on PCM in memory. See silence_scan.h.
#include "audio/silence_scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <string>

#include "util/numbers.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MARLOFT_SCAN_SSE2 1
#endif

namespace marloft::audio {
namespace {

// log2(10), as the filter's dB reading multiplies by it.
constexpr double kLog2Of10 = 3.32192809488736234787;

// The filter reads its pause as a duration: whole seconds, then at most six decimals (further
// ones are dropped), in microseconds. Nothing for text in any other form.
std::optional<std::int64_t> duration_microseconds(const std::string& text) {
    std::int64_t seconds = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        seconds = seconds * 10 + (text[i] - '0');
    if (i == 0 || i > 7) return std::nullopt;
    std::int64_t micro = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t place = 100000;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            micro += place * (text[i] - '0');
            place /= 10;
        }
    }
    if (i != text.size()) return std::nullopt;
    return seconds * 1000000 + micro;
}

// A time as the filter prints it and the report's reader reads it back.
double printed_seconds(std::int64_t frame, int sample_rate) {
    const double seconds = (1.0 / sample_rate) * static_cast<double>(frame);
    return util::parse_double(util::format_general6(seconds)).value_or(seconds);
}

bool is_silent(std::int16_t sample, std::int16_t noise) {
    return sample < noise && sample > -noise;
}

// Bit k set when samples[k] is sound, for 64 samples.
std::uint64_t sound_mask(const std::int16_t* samples, std::int16_t noise) {
#ifdef MARLOFT_SCAN_SSE2
    // Sound is not (x < noise and x > -noise); noise is at most 32767, so -noise fits.
    const __m128i upper = _mm_set1_epi16(noise);
    const __m128i lower = _mm_set1_epi16(static_cast<std::int16_t>(-noise));
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + k + 8));
        const __m128i silent_a =
            _mm_and_si128(_mm_cmplt_epi16(a, upper), _mm_cmpgt_epi16(a, lower));
        const __m128i silent_b =
            _mm_and_si128(_mm_cmplt_epi16(b, upper), _mm_cmpgt_epi16(b, lower));
        const auto silent = static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(silent_a, silent_b))));
        mask |= (~silent & 0xFFFFu) << k;
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if (!is_silent(samples[k], noise)) mask |= std::uint64_t{1} << k;
    return mask;
#endif
}

}  // namespace

std::optional<SilenceRule> silence_rule(double thresh, double min_pause, int sample_rate) {
    if (!std::isfinite(thresh) || thresh > 0.0 || sample_rate <= 0) return std::nullopt;
    // The filter gets both numbers as text and reads them back.
    const auto level = util::parse_double(util::format_general6(thresh));
    const auto micro = duration_microseconds(util::format_general6(min_pause));
    if (!level || !micro) return std::nullopt;
    SilenceRule rule;
    // An amplitude ratio from decibels, scaled to 16 bits and truncated, as the filter does.
    const double amplitude = std::exp2(kLog2Of10 * (*level / 20));
    rule.noise = static_cast<std::int16_t>(amplitude * 32767);
    // Microseconds to frames, rounded half away from zero.
    rule.min_frames = (*micro * sample_rate + 500000) / 1000000;
    return rule;
}

SilenceReport scan_silences(const DecodedAudio& audio, const SilenceRule& rule) {
    const auto& samples = audio.samples();
    const std::int16_t* data = samples.data();
    const std::size_t count = samples.size();
    const auto channels = static_cast<std::size_t>(audio.channels());
    const int rate = audio.sample_rate();
    // The run of silent samples that makes a silence, counted over the channels in turn.
    const auto needed = static_cast<std::size_t>(rule.min_frames) * channels;
    const std::size_t notify_at = std::max<std::size_t>(needed, 1);

    SilenceReport report;
    // Closes the run of silent samples [from, to): a silence when it reached the count.
    const auto close_run = [&](std::size_t from, std::size_t to) {
        if (to - from < notify_at) return;
        const std::size_t completing = from + notify_at - 1;
        const auto start = static_cast<std::int64_t>(completing / channels) + 1 - rule.min_frames;
        const auto end = static_cast<std::int64_t>(to == count ? audio.frames() : to / channels);
        report.silences.emplace_back(printed_seconds(start, rate), printed_seconds(end, rate));
    };

    std::size_t run_start = 0;  // the first silent sample of the current run
    std::size_t i = 0;
    if (notify_at > 64) {
        // A run inside one block of 64 is too short to count, so only each block's first and
        // last sound matter.
        for (; i + 64 <= count; i += 64) {
            const std::uint64_t sound = sound_mask(data + i, rule.noise);
            if (sound == 0) continue;
            close_run(run_start, i + static_cast<std::size_t>(std::countr_zero(sound)));
            run_start = i + 64 - static_cast<std::size_t>(std::countl_zero(sound));
        }
    }
    for (; i < count; ++i) {
        if (is_silent(data[i], rule.noise)) continue;
        close_run(run_start, i);
        run_start = i + 1;
    }
    close_run(run_start, count);
    return report;
}

}  // namespace marloft::audio
