// The automatic pause detector. See pause_detector.h.
#include "audio/pause_detector.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "audio/error.h"
#include "util/job.h"

namespace marloft::audio {
namespace {

// ---- measuring
// Below this the band holds hum and its first harmonics, rumble and handling noise, and little
// of what tells a voice from its pauses (the fundamental's energy returns in its harmonics).
constexpr double kHighPassHz = 250.0;
// The hiss band: fricatives (a word's final "s", an "f") carry their energy here, far above the
// band where most noise and hum lie, and it is often all that is left of a soft word ending.
constexpr double kHissBandHz = 3000.0;
// The filters run at about this rate, on averages of whole runs of input frames: a quarter of the
// filtering of 44.1 and 48 kHz audio. What lies above half this rate folds into the bands, where
// it still counts as energy, which is all they measure.
constexpr int kFilterRate = 11025;
// Below this length the audio is measured on one thread: a second gains nothing.
constexpr std::size_t kMinFramesForTwoThreads = 30 * 44100;
// Frames of audio run through the filters before a thread's first frame, so that its filters
// have settled as if they had run from the start.
constexpr std::size_t kFilterWarmUpFrames = 4096;

// ---- judging
// The stretch over which the background and the speech are read, and the step between
// stretches: a background that changes (a fan turned on, another room) is followed within a
// minute, while each stretch still holds pauses and speech enough for its percentiles.
constexpr std::size_t kStretchFrames = 60 * 1000 / kLevelFrameMs;
constexpr std::size_t kStretchStep = 15 * 1000 / kLevelFrameMs;
// The background is the low percentile of a stretch's frames, the speech a high one.
constexpr double kBackgroundPercentile = 0.10;
constexpr double kSpeechPercentile = 0.95;
// The threshold lies above the background by a share of the distance to the speech, by at least
// kMinMarginDb (the fluctuation of steady noise over 30 ms), and by kSpreadFactor times the
// background's own spread (a music bed's notes and beats), but never nearer the speech than
// kMaxShareOfContrast of the distance.
constexpr double kContrastShare = 0.30;
constexpr double kMinMarginDb = 4.0;
constexpr double kSpreadFactor = 2.0;
constexpr double kMaxShareOfContrast = 0.60;
// The floor of a pause's edges lies this far above the background (or above it by the
// background's spread, when that is wider): steady noise reaches it only now and then, a word's
// fading end until it has faded.
constexpr double kFloorMarginDb = 3.0;
// A stretch whose speech stands less than this above its background (a long pause, or noise
// alone) takes the file's speech level instead of its own.
constexpr double kMinContrastDb = 8.0;
// A background whose median lies this far above its low percentile moves like music, not noise.
constexpr double kVaryingSpreadDb = 2.5;
// Sound inside a pause shorter than this is a click or a noise peak, not speech.
constexpr std::size_t kMaxBurstFrames = 2;
// The pause's edges pulled into it: after speech (soft endings of words that the threshold
// misses, the decay of a room) and before it (soft onsets of fricatives).
constexpr Millis kHangoverMs = 280;
constexpr Millis kPrerollMs = 70;
// How far a pause's edge may move in before the floor is reached.
constexpr std::size_t kMaxRefineFrames = 300 / kLevelFrameMs;
// At most this share of a pause goes to the hangover and the preroll together.
constexpr double kMaxEdgeShare = 2.0 / 3.0;

// ---- forced cuts
// The quietest stretch of this length is where a forced cut goes, sought over the last
// kForcedSearchMs before the maximum (or the last half of the block's allowed length if that is
// shorter).
constexpr Millis kForcedWindowMs = 100;
constexpr Millis kForcedSearchMs = 5000;

// ---- reliability
// A file at least this long with no pause at all is not what a recording of speech looks like.
constexpr double kMinSecondsForPauses = 30.0;
constexpr double kMinTrustedContrastDb = 10.0;

// A second-order high-pass section (transposed direct form II).
struct HighPass {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
    HighPass(double cutoff, double rate, double q) {
        const double w = 2.0 * 3.14159265358979323846 * cutoff / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double cosw = std::cos(w);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 + cosw) / 2.0 / a0;
        b1 = -(1.0 + cosw) / a0;
        b2 = b0;
        a1 = -2.0 * cosw / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x) {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

double to_db(double power) {
    return power > 0 ? std::max<double>(kLevelFloorDb, 10.0 * std::log10(power)) : kLevelFloorDb;
}

// The first audio frame of level frame `k`.
std::size_t frame_start(std::size_t k, int rate) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(k) * static_cast<unsigned>(rate) *
                                    kLevelFrameMs / 1000);
}

// Measures level frames [from, to) of the audio into the track's two bands.
void measure(const DecodedAudio& audio, std::size_t from, std::size_t to, LevelTrack& track) {
    const int rate = audio.sample_rate();
    const auto channels = static_cast<std::size_t>(audio.channels());
    const std::size_t frames = audio.frames();
    const int step = std::max(1, rate / kFilterRate);
    const double filter_rate = static_cast<double>(rate) / step;
    const double scale = 1.0 / (32768.0 * static_cast<double>(channels) * step);
    // The voice band through a fourth-order Butterworth high-pass (two sections), steep enough to
    // take hum's first harmonics out; the hiss band through a second-order one more on it. At low
    // rates the hiss band starts lower, below the half of the rate.
    HighPass voice_a(kHighPassHz, filter_rate, 0.54119610);
    HighPass voice_b(kHighPassHz, filter_rate, 1.30656296);
    const double hiss_hz = std::min(kHissBandHz, 0.35 * filter_rate);
    HighPass hiss(hiss_hz, filter_rate, 0.70710678);
    const std::int16_t* data = audio.samples().data();

    struct Out {
        double voice, hiss;
    };
    const auto filtered = [&](std::size_t at) {
        const std::int16_t* p = data + at * channels;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(step), frames - at);
        long sum = 0;
        for (std::size_t i = 0; i < n * channels; ++i) sum += p[i];
        const double voice = voice_b(voice_a(static_cast<double>(sum) * scale));
        return Out{voice, hiss(voice)};
    };

    const std::size_t begin = frame_start(from, rate);
    std::size_t at = begin > kFilterWarmUpFrames ? begin - kFilterWarmUpFrames : 0;
    at -= at % static_cast<std::size_t>(step);
    for (; at < begin; at += static_cast<std::size_t>(step)) filtered(at);
    for (std::size_t k = from; k < to; ++k) {
        const std::size_t end = std::min(frames, frame_start(k + 1, rate));
        double voice = 0, hiss = 0;
        std::size_t count = 0;
        for (; at < end; at += static_cast<std::size_t>(step), ++count) {
            const Out y = filtered(at);
            voice += y.voice * y.voice;
            hiss += y.hiss * y.hiss;
        }
        const double n = count ? static_cast<double>(count) : 1.0;
        track.db[k] = static_cast<float>(to_db(voice / n));
        track.hiss_db[k] = static_cast<float>(to_db(hiss / n));
    }
}

double percentile(std::vector<float>& values, double share) {
    if (values.empty()) return kLevelFloorDb;
    const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

double median(std::vector<double> values) {
    if (values.empty()) return kLevelFloorDb;
    const std::size_t k = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// Each frame's energy averaged with its neighbours': 30 ms, the length over which steady noise
// stops flickering across the threshold.
std::vector<float> smoothed(const std::vector<float>& db) {
    std::vector<double> power(db.size());
    for (std::size_t i = 0; i < db.size(); ++i) power[i] = std::pow(10.0, db[i] / 10.0);
    std::vector<float> out(db.size());
    for (std::size_t i = 0; i < db.size(); ++i) {
        const std::size_t lo = i > 0 ? i - 1 : i;
        const std::size_t hi = std::min(db.size() - 1, i + 1);
        double sum = 0;
        for (std::size_t j = lo; j <= hi; ++j) sum += power[j];
        out[i] = static_cast<float>(to_db(sum / static_cast<double>(hi - lo + 1)));
    }
    return out;
}

struct Stretch {
    std::size_t centre = 0;  // frame
    double background = 0, speech = 0, spread = 0, threshold = 0, floor = 0;
};

std::vector<Stretch> read_stretches(const std::vector<float>& level) {
    const std::size_t n = level.size();
    std::vector<Stretch> stretches;
    std::vector<float> window;
    for (std::size_t centre = std::min(n / 2, kStretchStep / 2);;) {
        const std::size_t lo = centre > kStretchFrames / 2 ? centre - kStretchFrames / 2 : 0;
        const std::size_t hi = std::min(n, lo + kStretchFrames);
        window.assign(level.begin() + static_cast<std::ptrdiff_t>(lo),
                      level.begin() + static_cast<std::ptrdiff_t>(hi));
        Stretch s;
        s.centre = centre;
        s.background = percentile(window, kBackgroundPercentile);
        s.speech = percentile(window, kSpeechPercentile);
        // The background's spread: how far the median of the frames in its half of the range
        // lies above its low percentile.
        const double middle = (s.background + s.speech) / 2;
        std::erase_if(window, [middle](float v) { return v >= middle; });
        s.spread = std::max(0.0, percentile(window, 0.5) - s.background);
        stretches.push_back(s);
        if (centre + kStretchStep >= n) break;
        centre += kStretchStep;
    }
    return stretches;
}

// How quiet a frame is against its stretch: sound, below the threshold (pause), or below the
// floor too (down in the background itself, where nothing of a word's end is left).
enum Quiet : char { kSound = 0, kPause = 1, kDeep = 2 };

// Each frame of `level` judged against its stretch; `stretches` receives the stretches read.
std::vector<char> quiet_frames(const std::vector<float>& level, std::vector<Stretch>& stretches) {
    const std::size_t n = level.size();
    // Background and speech per stretch; a stretch of background alone borrows the file's
    // speech level.
    stretches = read_stretches(level);
    std::vector<float> all(level);
    const double file_speech = percentile(all, kSpeechPercentile);
    for (auto& s : stretches) {
        if (s.speech - s.background < kMinContrastDb) s.speech = std::max(s.speech, file_speech);
        const double contrast = std::max(0.0, s.speech - s.background);
        double margin =
            std::max({kMinMarginDb, kContrastShare * contrast, kSpreadFactor * s.spread});
        margin = std::min(margin, std::max(kMinMarginDb, kMaxShareOfContrast * contrast));
        s.threshold = s.background + margin;
        s.floor =
            s.background + std::min(margin, std::max(kFloorMarginDb, kSpreadFactor * s.spread));
    }
    // Each frame's threshold and floor, straight between the centres of the stretches around it.
    const auto at = [&stretches](std::size_t f, double Stretch::*value) {
        if (f <= stretches.front().centre) return stretches.front().*value;
        if (f >= stretches.back().centre) return stretches.back().*value;
        const std::size_t i = (f - stretches.front().centre) / kStretchStep;
        const Stretch& a = stretches[i];
        const Stretch& b = stretches[std::min(i + 1, stretches.size() - 1)];
        if (b.centre == a.centre) return a.*value;
        const double t =
            static_cast<double>(f - a.centre) / static_cast<double>(b.centre - a.centre);
        return a.*value + t * (b.*value - a.*value);
    };
    std::vector<char> quiet(n, kSound);
    for (std::size_t f = 0; f < n; ++f) {
        if (level[f] < at(f, &Stretch::floor))
            quiet[f] = kDeep;
        else if (level[f] < at(f, &Stretch::threshold))
            quiet[f] = kPause;
    }
    return quiet;
}

}  // namespace

LevelTrack level_track(const DecodedAudio& audio) {
    LevelTrack track;
    track.length_ms = audio.length_ms();
    const std::size_t frames = audio.frames();
    const int rate = audio.sample_rate();
    std::size_t count = 0;
    while (frame_start(count, rate) < frames) ++count;
    track.db.assign(count, kLevelFloorDb);
    track.hiss_db.assign(count, kLevelFloorDb);
    if (frames < kMinFramesForTwoThreads) {
        measure(audio, 0, count, track);
        return track;
    }
    // Two halves at once: the filters' state at the second half's start is rebuilt by its
    // warm-up, so the halves agree with one pass to far below what any decision reads.
    util::Job* job = util::current_job();
    auto second = std::async(std::launch::async, [&, job] {
        const util::JobScope scope(job);
        measure(audio, count / 2, count, track);
    });
    try {
        measure(audio, 0, count / 2, track);
    } catch (...) {
        second.wait();
        throw;
    }
    second.get();
    return track;
}

DetectedPauses pauses_in_levels(LevelTrack levels, double min_pause) {
    if (!std::isfinite(min_pause)) throw AudioError("A pausa mínima não é um número válido.");
    DetectedPauses out;
    const std::vector<float> level = smoothed(levels.db);
    const std::size_t n = level.size();
    if (n == 0) {
        out.levels = std::move(levels);
        return out;
    }

    std::vector<Stretch> stretches;
    std::vector<char> quiet = quiet_frames(level, stretches);
    // A frame is pause only when the hiss band is quiet too: the soft end of a word is often a
    // fricative that the voice band no longer hears over the noise.
    std::vector<Stretch> hiss_stretches;
    const std::vector<char> hiss_quiet = quiet_frames(smoothed(levels.hiss_db), hiss_stretches);
    for (std::size_t f = 0; f < n; ++f) quiet[f] = std::min(quiet[f], hiss_quiet[f]);
    // A click or a noise peak inside a pause does not end it.
    for (std::size_t f = 0; f < n;) {
        if (quiet[f]) {
            ++f;
            continue;
        }
        std::size_t g = f;
        while (g < n && !quiet[g]) ++g;
        if (f > 0 && g < n && g - f <= kMaxBurstFrames)
            std::fill(quiet.begin() + f, quiet.begin() + g, kPause);
        f = g;
    }

    const auto min_frames = std::max<std::size_t>(
        1,
        static_cast<std::size_t>(std::llround(std::max(0.0, min_pause) * 1000.0 / kLevelFrameMs)));
    const Millis length = levels.length_ms;
    for (std::size_t f = 0; f < n;) {
        if (!quiet[f]) {
            ++f;
            continue;
        }
        std::size_t g = f;
        while (g < n && quiet[g]) ++g;
        if (g - f >= min_frames) {
            // The pause's edges go in to where it reaches its floor: what lies between the
            // threshold and the floor next to speech is the fading end (or the soft start) of a
            // word. Not further than kMaxRefineFrames, and not at all where nothing would be left
            // (a music bed that never reaches the floor).
            std::size_t a = f, b = g;
            if (f > 0)
                while (a < g && a - f < kMaxRefineFrames && quiet[a] != kDeep) ++a;
            if (g < n)
                while (b > a && g - b < kMaxRefineFrames && quiet[b - 1] != kDeep) --b;
            if (b <= a) a = f, b = g;
            Millis start = static_cast<Millis>(a) * kLevelFrameMs;
            Millis end = std::min(length, static_cast<Millis>(b) * kLevelFrameMs);
            const Millis hang = f > 0 ? kHangoverMs : 0;
            const Millis pre = g < n ? kPrerollMs : 0;
            const double room = kMaxEdgeShare * static_cast<double>(end - start);
            const double scale = hang + pre > room ? room / static_cast<double>(hang + pre) : 1.0;
            start += static_cast<Millis>(static_cast<double>(hang) * scale);
            end -= static_cast<Millis>(static_cast<double>(pre) * scale);
            out.report.silences.emplace_back(static_cast<double>(start) / 1000.0,
                                             static_cast<double>(end) / 1000.0);
            ++out.findings.pauses;
        }
        f = g;
    }

    std::vector<double> backgrounds, thresholds, speeches, spreads;
    for (const auto& s : stretches) {
        backgrounds.push_back(s.background);
        thresholds.push_back(s.threshold);
        speeches.push_back(s.speech);
        spreads.push_back(s.spread);
    }
    out.findings.background_db = median(backgrounds);
    out.findings.threshold_db = median(thresholds);
    out.findings.speech_db = median(speeches);
    out.findings.varying_background = median(spreads) > kVaryingSpreadDb;
    out.levels = std::move(levels);
    return out;
}

DetectedPauses detect_pauses(const DecodedAudio& audio, double min_pause,
                             const std::function<void(double)>& on_progress) {
    if (!std::isfinite(min_pause)) throw AudioError("A pausa mínima não é um número válido.");
    LevelTrack levels = level_track(audio);
    if (on_progress) on_progress(1.0);
    return pauses_in_levels(std::move(levels), min_pause);
}

SpeechBlocks cut_long_blocks(const SpeechBlocks& blocks, const LevelTrack& levels, Millis max_ms,
                             std::vector<Millis>& forced) {
    if (max_ms <= 0) return blocks;
    const auto frames = static_cast<Millis>(levels.db.size());
    const Millis window = std::max<Millis>(1, kForcedWindowMs / kLevelFrameMs);
    // Power sums of the level track, so that any window's mean costs two reads.
    std::vector<double> sums(levels.db.size() + 1, 0.0);
    for (std::size_t i = 0; i < levels.db.size(); ++i)
        sums[i + 1] = sums[i] + std::pow(10.0, levels.db[i] / 10.0);
    const auto window_power = [&](Millis first) {
        const Millis lo = std::clamp<Millis>(first, 0, frames);
        const Millis hi = std::clamp<Millis>(first + window, 0, frames);
        return hi > lo ? (sums[static_cast<std::size_t>(hi)] - sums[static_cast<std::size_t>(lo)]) /
                             static_cast<double>(hi - lo)
                       : 0.0;
    };

    SpeechBlocks out;
    for (const auto& block : blocks) {
        Millis start = block.start;
        while (block.end - start > max_ms) {
            const Millis limit = start + max_ms;
            const Millis search = std::min(kForcedSearchMs, max_ms / 2);
            // The windows that end by the limit, latest first: the quietest wins, and the cut
            // goes to the middle of the run of windows as quiet as it (the middle of a breath).
            const Millis first_frame = std::max<Millis>(0, (limit - search) / kLevelFrameMs);
            const Millis last_frame = limit / kLevelFrameMs - window;
            Millis best_frame = -1;
            double best_power = std::numeric_limits<double>::infinity();
            for (Millis f = last_frame; f >= first_frame; --f) {
                const double p = window_power(f);
                if (p < best_power) best_power = p, best_frame = f;
            }
            Millis best = limit;
            if (best_frame >= 0) {
                const auto as_quiet = [&](Millis f) {
                    return f >= first_frame && f <= last_frame &&
                           window_power(f) <= best_power * (1 + 1e-9);
                };
                Millis lo = best_frame, hi = best_frame;
                while (as_quiet(lo - 1)) --lo;
                while (as_quiet(hi + 1)) ++hi;
                best = ((lo + hi) / 2) * kLevelFrameMs + (window * kLevelFrameMs) / 2;
            }
            if (best <= start || best > limit) best = limit;
            out.push_back({start, best});
            forced.push_back(best);
            start = best;
        }
        out.push_back({start, block.end});
    }
    return out;
}

std::optional<std::string> unreliable_reason(const PauseFindings& findings, int cuts,
                                             double duration_seconds) {
    if (findings.pauses == 0 && duration_seconds >= kMinSecondsForPauses)
        return "Nenhuma pausa foi encontrada: o áudio parece não ter silêncios entre as falas "
               "(música ou ruído contínuo). Experimente o corte por blocos fixos ou por "
               "transcrição, ou uma pausa mínima menor.";
    if (cuts > 0 && findings.forced_cuts * 2 > cuts)
        return "A maioria dos cortes foi feita sem pausa ao alcance, no ponto mais baixo antes da "
               "duração máxima. Experimente uma duração máxima maior ou uma pausa mínima menor.";
    if (findings.speech_db - findings.background_db < kMinTrustedContrastDb)
        return "O fundo está quase tão alto quanto a fala, e as pausas podem não ser confiáveis. "
               "Confira os cortes ouvindo-os, ou experimente o corte por transcrição.";
    return std::nullopt;
}

}  // namespace marloft::audio
