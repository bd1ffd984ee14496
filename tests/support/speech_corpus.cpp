// Speech with an exact timeline. See speech_corpus.h.
#include "support/speech_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string_view>

#include "util/launcher.h"

namespace marloft::testing {
namespace {

// A sample counts as audible from this magnitude on (-66 dBFS).
constexpr int kAudible = 16;

// The level is relative to an amplitude of 1.0: a constant 0.5 has mean square 0.25 and gives
// about -6 dB. Silence would need the logarithm of zero, so the floor of 1e-12 makes it -120 dB,
// the value an empty list gets too.
double rms_db(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? -120.0 : 10.0 * std::log10(std::max(1e-12, sum / x.size()));
}

// The factor is for amplitudes, hence the division by 20: 20 dB is 10 and -20 dB is 0.1. Dividing
// a signal by `from_db(rms_db(x))` brings its RMS to 1.
double from_db(double db) {
    return std::pow(10.0, db / 20.0);
}

// espeak-ng's WAV on its stdout: one fmt chunk, then data whose stated size is a placeholder.
std::vector<std::int16_t> wav_samples(const std::string& bytes, int& rate) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0)
        throw std::runtime_error("espeak-ng wrote no WAV");
    // The first 12 bytes are "RIFF", a size and "WAVE"; the chunks follow, each with a 4-byte name
    // and a 4-byte size.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        // The rate lies 12 bytes into the chunk: 8 of header, 2 of format and 2 of channel count.
        // If no such chunk comes before the data, `rate` keeps the caller's value.
        if (id == "fmt ") std::memcpy(&rate, bytes.data() + at + 12, 4);
        if (id == "data") {
            const std::size_t begin = at + 8;
            // The count comes from the bytes that really follow, not from the chunk's stated size.
            // An odd last byte is dropped.
            const std::size_t count = (bytes.size() - begin) / 2;
            std::vector<std::int16_t> samples(count);
            std::memcpy(samples.data(), bytes.data() + begin, count * 2);
            return samples;
        }
        at += 8 + size;
    }
    throw std::runtime_error("espeak-ng's WAV holds no data");
}

std::vector<double> pink_noise(std::size_t n, std::mt19937& rng) {
    // Paul Kellet's filter of white noise: within a decibel of 1/f over the audible range.
    std::normal_distribution<double> white(0.0, 1.0);
    // These carry each filter's state from sample to sample and start at zero. The slow ones
    // (factors near 1) build up the low frequencies. The level that results is arbitrary, since
    // `mixed` scales the bed.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<double> out(n);
    for (auto& v : out) {
        const double w = white(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // `b6` is added before it is updated, so it brings in the previous sample's noise.
        // Swapping the two lines would change the spectrum.
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    return out;
}

// Mains hum: 50 Hz and its harmonics (the odd ones stronger, as a transformer's buzz), with
// white hiss 15 dB under it.
std::vector<double> hum(std::size_t n, int rate, std::mt19937& rng) {
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> tone(n), hiss(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        // Harmonics reach 600 Hz. The second has amplitude 0.5/2 = 0.25 and the third 1/3, so odd
        // ones stand out. The added phase `k` keeps their peaks from lining up.
        for (int k = 1; k <= 12; ++k)
            v += (k % 2 ? 1.0 : 0.5) / k * std::sin(2 * std::numbers::pi * 50.0 * k * t + k);
        tone[i] = v;
        hiss[i] = white(rng);
    }
    // Both gains are taken before the loop below overwrites `tone`. The tone is brought to RMS 1
    // and the hiss to about 0.178, which is 15 dB less.
    const double tone_gain = 1.0 / from_db(rms_db(tone));
    const double hiss_gain = from_db(-15.0) / from_db(rms_db(hiss));
    for (std::size_t i = 0; i < n; ++i) tone[i] = tone[i] * tone_gain + hiss[i] * hiss_gain;
    return tone;
}

// A music bed: a pad of chords, a plucked melody on a pentatonic scale, a bass on the beat and a
// hi-hat between beats, at 100 beats a minute.
std::vector<double> music(std::size_t n, int rate, std::mt19937& rng) {
    const double beat = 0.6;
    const std::vector<std::vector<double>> chords = {
        {220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {164.8, 207.7, 246.9}};
    const std::vector<double> scale = {440.0, 493.9, 554.4, 659.3, 740.0, 880.0};
    std::uniform_int_distribution<std::size_t> pick(0, scale.size() - 1);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> out(n, 0.0);
    // The extra beat covers a last one that is only partly filled: 10 s make 16.7 beats, so 17 are
    // planned, with two melody notes each.
    const auto beats = static_cast<std::size_t>(static_cast<double>(n) / rate / beat) + 1;
    std::vector<double> melody(beats * 2);
    // The notes are drawn before the per-sample noise. Changing the order of the draws would
    // change the music a given seed produces.
    for (auto& f : melody) f = scale[pick(rng)];
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto b = static_cast<std::size_t>(t / beat);
        const double in_beat = t - static_cast<double>(b) * beat;
        // A chord lasts four beats, 2.4 s, and the four chords repeat after 9.6 s.
        const auto& chord = chords[(b / 4) % chords.size()];
        double v = 0;
        for (double f : chord)
            v += 0.25 * (std::sin(2 * std::numbers::pi * f * t) +
                         0.3 * std::sin(2 * std::numbers::pi * 2 * f * t));
        const auto half = static_cast<std::size_t>(t / (beat / 2));
        const double in_half = t - static_cast<double>(half) * beat / 2;
        // The limit keeps rounding at the very end from reading past the last note.
        const double note = melody[std::min(half, melody.size() - 1)];
        // The note decays from the start of its half beat: after 0.15 s it is down to about 37%.
        // The exponential jumps back to 1 at the next half beat, which makes the pluck.
        v += 0.5 * std::exp(-in_half / 0.15) *
             (std::sin(2 * std::numbers::pi * note * t) +
              0.4 * std::sin(2 * std::numbers::pi * 3 * note * t));
        // A quarter of the chord's first frequency is two octaves down, so 220 Hz gives a bass of
        // 55 Hz, struck once a beat.
        v += 0.6 * std::exp(-in_beat / 0.2) * std::sin(2 * std::numbers::pi * chord[0] / 4 * t);
        // The noise burst restarts every half beat, on the beat as well as between beats, and has
        // nearly died away after 0.1 s.
        v += 0.08 * std::exp(-in_half / 0.03) * white(rng);
        out[i] = v;
    }
    return out;
}

// `speech` with `bed` under it, `under_db` below the speech's RMS, as 16-bit samples.
Pcm mixed(const SpokenCorpus& corpus, std::vector<double>& speech, const std::vector<double>& bed,
          double under_db) {
    // The caller's `speech` is changed in place and is used up by this call. An empty bed skips
    // the mixing and leaves only the conversion to 16 bits.
    const Pcm& clean = corpus.clean;
    const std::size_t n = speech.size();
    if (!bed.empty()) {
        // With speech at -20 dB, `under_db` 18 and a bed at 3 dB, the gain is -41 dB, which puts
        // the bed at -38. The speech level is that of the spoken stretches alone, so long pauses
        // do not lower the bed.
        const double gain = from_db(corpus.speech_rms_db - under_db) / from_db(rms_db(bed));
        for (std::size_t i = 0; i < n; ++i) speech[i] += bed[i] * gain;
    }
    Pcm out;
    out.sample_rate = clean.sample_rate;
    out.channels = 1;
    out.samples.resize(n);
    // Samples that were divided by 32768 and left alone come back exactly. Sums beyond full scale
    // are clamped, since the cast would otherwise wrap a loud peak to the opposite sign.
    for (std::size_t i = 0; i < n; ++i)
        out.samples[i] = static_cast<std::int16_t>(
            std::clamp(std::lround(speech[i] * 32768.0), -32768L, 32767L));
    return out;
}

}  // namespace

// Portuguese and English sentences alternate, and so do the readers below. With the order
// `speak_now` takes them in, voice and language match through the first 24 turns; moving one entry
// breaks this.
CorpusPlan default_corpus_plan(double seconds, unsigned seed) {
    CorpusPlan plan;
    plan.sentences = {
        "Bom dia a todos, hoje vamos falar sobre a história da nossa cidade.",
        "The first part of the lecture is about prime numbers and their properties.",
        "Se você gostou deste episódio, compartilhe com os seus amigos.",
        "The market opened higher this morning, led by technology companies.",
        "Agora eu vou ler um trecho do livro, prestem atenção nos detalhes.",
        "Last week we received many questions, and we will answer some of them.",
        "A receita leva farinha, ovos, açúcar e uma pitada de sal.",
        "When the rain came, the farmers had already harvested almost everything.",
        "Lembrem que a prova será na próxima terça-feira, às oito horas.",
        "This is an important point, so I will repeat it slowly.",
        "O time jogou bem no primeiro tempo, mas cansou no final.",
        "Let us hear from someone who has worked in the field for twenty years.",
        "A água ferve a cem graus ao nível do mar.",
        "Thank you all for coming, and see you next week.",
        "Muitos ouvintes escreveram dizendo que preferem episódios mais curtos.",
        "The study showed that sleeping well improves memory and attention.",
        "Na estrada, o trânsito estava lento por causa das obras.",
        "Before we go on, I want to thank our supporters.",
        "A pergunta de hoje é simples: o que você faria com mais tempo livre?",
        "The results will be published on the website by the end of the month.",
        "Ele contou que aprendeu a tocar violão ouvindo o rádio.",
        "To solve the equation, we isolate the variable on the left side.",
        "O museu reabre no sábado com uma exposição sobre o litoral.",
        "Stay tuned, because the next segment brings an exclusive interview.",
    };
    plan.readers = {
        {"pt-br", 160, 45}, {"en-us", 170, 60}, {"pt-br+f3", 145, 70}, {"en-gb", 155, 35}};
    plan.seconds = seconds;
    plan.seed = seed;
    return plan;
}

namespace {

// A corpus kept in the temp folder between test processes (each test of a file runs in its own),
// named after everything that shapes it. Written to a temp name and renamed, so that processes
// reading at once never see half a file.
std::filesystem::path cache_path(const CorpusPlan& plan) {
    // A new plan field that affects the sound must be added to this key, or plans that differ only
    // in it would share a file. The key covers the plan alone, so a change to how `speak_now`
    // builds the audio leaves the name the same.
    std::string key;
    for (const auto& s : plan.sentences) key += s + '\n';
    for (const auto& r : plan.readers)
        key += r.voice + ' ' + std::to_string(r.speed) + ' ' + std::to_string(r.pitch) + '\n';
    key += std::to_string(plan.seconds) + ' ' + std::to_string(plan.shortest_pause) + ' ' +
           std::to_string(plan.longest_pause) + ' ' + std::to_string(plan.lead) + ' ' +
           std::to_string(plan.seed);
    return std::filesystem::temp_directory_path() /
           ("marloft-speech-corpus-" + std::to_string(std::hash<std::string>{}(key)) + ".bin");
}

template <class T>
void put(std::string& out, const T& value) {
    // Writes the value's bytes as they lie in memory, so it suits only plain types such as
    // numbers, and the file can be read only where their sizes and byte order are the same.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <class T>
bool take(std::string_view& in, T& value) {
    // When too few bytes are left, nothing is taken and `value` is unchanged. Otherwise the view
    // moves on, so calls must follow the order in which `save` wrote.
    if (in.size() < sizeof value) return false;
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return true;
}

// The layout is rate, speech level, sample count, samples, then the spoken stretches and the
// pauses, each list as a count and its start and end pairs. `load` must be changed along with it.
void save(const SpokenCorpus& corpus, const std::filesystem::path& path) {
    std::string out;
    put(out, corpus.clean.sample_rate);
    put(out, corpus.speech_rms_db);
    put(out, corpus.clean.samples.size());
    out.append(reinterpret_cast<const char*>(corpus.clean.samples.data()),
               corpus.clean.samples.size() * 2);
    for (const auto* list : {&corpus.spoken, &corpus.pauses}) {
        put(out, list->size());
        for (const auto& [s, e] : *list) put(out, s), put(out, e);
    }
    // The random part keeps two processes that save the same corpus from writing into one temp
    // file. It sits beside the final name, so the rename stays within one file system.
    const auto temp = path.string() + "." + std::to_string(std::random_device{}()) + ".tmp";
    {
        // The inner scope closes the file before the rename. Until then bytes may still be in the
        // stream's buffer, and Windows may refuse to rename an open file.
        std::ofstream file(temp, std::ios::binary);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file) return;  // only a cache: the next process reads the corpus again
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
}

// A missing or short file gives false and may leave `corpus` partly filled, so its contents count
// only when this returns true.
bool load(SpokenCorpus& corpus, const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::string_view in(bytes);
    std::size_t count = 0;
    // The samples must all be present before the vector is sized and copied. The tests run left to
    // right, so `count` has been read when the last one uses it.
    if (!take(in, corpus.clean.sample_rate) || !take(in, corpus.speech_rms_db) ||
        !take(in, count) || in.size() < count * 2)
        return false;
    corpus.clean.channels = 1;
    corpus.clean.samples.resize(count);
    std::memcpy(corpus.clean.samples.data(), in.data(), count * 2);
    in.remove_prefix(count * 2);
    for (auto* list : {&corpus.spoken, &corpus.pauses}) {
        if (!take(in, count)) return false;
        list->resize(count);
        for (auto& [s, e] : *list)
            if (!take(in, s) || !take(in, e)) return false;
    }
    // Bytes left over mean the file does not have this layout, so it is refused as well.
    return in.empty();
}

SpokenCorpus speak_now(const CorpusPlan& plan);

}  // namespace

SpokenCorpus speak(const CorpusPlan& plan) {
    const auto path = cache_path(plan);
    SpokenCorpus corpus;
    if (load(corpus, path)) return corpus;
    // The whole object is replaced, which clears anything a failed `load` left in it.
    corpus = speak_now(plan);
    save(corpus, path);
    return corpus;
}

namespace {

SpokenCorpus speak_now(const CorpusPlan& plan) {
    if (plan.sentences.empty() || plan.readers.empty())
        throw std::invalid_argument("a corpus needs sentences and readers");
    // The generator decides only the pause lengths, so the same seed gives the same sequence of
    // them.
    std::mt19937 rng(plan.seed);
    std::uniform_real_distribution<double> pause(plan.shortest_pause, plan.longest_pause);
    SpokenCorpus corpus;
    std::vector<std::int16_t>& out = corpus.clean.samples;
    int rate = 0;
    double spoken = 0;
    std::size_t lead = 0;
    // Only speech counts towards `plan.seconds`, not pauses or lead. The result is therefore
    // longer, and the last sentence is kept whole even when it passes the target.
    for (std::size_t i = 0; spoken < plan.seconds; ++i) {
        const Reader& reader = plan.readers[i % plan.readers.size()];
        // Steps of 7 through 24 sentences give 0, 7, 14, 21, 4 and so on, reaching each one before
        // any repeats. The second term shifts the next round by one: turn 24 takes sentence 1. A
        // list whose length is a multiple of 7 would repeat sentences within a round.
        const std::string& sentence =
            plan.sentences[(i * 7 + i / plan.sentences.size()) % plan.sentences.size()];
        const auto run =
            util::run_captured({"espeak-ng", "-v", reader.voice, "-s", std::to_string(reader.speed),
                                "-p", std::to_string(reader.pitch), "--stdout", sentence});
        if (run.exit_code != 0) throw std::runtime_error("espeak-ng failed: " + run.err);
        int its_rate = 0;
        std::vector<std::int16_t> samples = wav_samples(run.out, its_rate);
        // The rate is known only once the first sentence has been spoken, so the leading silence
        // is added here, not before the loop. Later sentences must match it, as they all join one
        // stream.
        if (rate == 0) {
            rate = its_rate;
            lead = static_cast<std::size_t>(plan.lead * rate);
            out.assign(lead, 0);
        } else if (its_rate != rate) {
            throw std::runtime_error("espeak-ng changed its rate between voices");
        }
        const auto audible = [](std::int16_t s) { return std::abs(int{s}) >= kAudible; };
        // Quiet edges are trimmed so that the recorded times mark audible speech. The reverse
        // search's `base()` points one past the last audible sample, and quiet samples in between
        // stay.
        const auto first = std::find_if(samples.begin(), samples.end(), audible);
        const auto last = std::find_if(samples.rbegin(), samples.rend(), audible).base();
        // With no audible sample, `first` is the end and `last` the beginning. The sentence is
        // skipped before a pause is added, so two pauses never adjoin.
        if (first >= last) continue;
        if (!corpus.spoken.empty()) {
            // The pause is noted before its zeros are appended. At 22,050 samples a second, with
            // 22,050 already written and a gap of 11,025, it runs from 1.0 to 1.5 s.
            const auto gap = static_cast<std::size_t>(pause(rng) * rate);
            corpus.pauses.emplace_back(static_cast<double>(out.size()) / rate,
                                       static_cast<double>(out.size() + gap) / rate);
            out.insert(out.end(), gap, 0);
        }
        // Both times come from sample counts, not from summed durations, so rounding errors do not
        // build up over a long corpus.
        const double start = static_cast<double>(out.size()) / rate;
        out.insert(out.end(), first, last);
        const double end = static_cast<double>(out.size()) / rate;
        corpus.spoken.emplace_back(start, end);
        spoken += end - start;
    }
    // The end gets as much silence as the start. Neither stretch is listed in `pauses`, which
    // holds only gaps between sentences.
    out.insert(out.end(), lead, 0);
    corpus.clean.sample_rate = rate;
    corpus.clean.channels = 1;

    // The level is measured over speech alone. Counting the silence would lower it, and the noise
    // ratios in `record` would then depend on the pause lengths.
    std::vector<double> voiced;
    for (const auto& [s, e] : corpus.spoken)
        for (auto k = static_cast<std::size_t>(s * rate); k < static_cast<std::size_t>(e * rate);
             ++k)
            voiced.push_back(out[k] / 32768.0);
    corpus.speech_rms_db = rms_db(voiced);
    return corpus;
}

}  // namespace

std::string condition_name(Condition condition) {
    // There is no default case, so a compiler that checks switches can point out a condition
    // without a name. The final return serves values outside the enumeration.
    switch (condition) {
        case Condition::clean:
            return "clean";
        case Condition::pink30:
            return "pink noise, SNR 30 dB";
        case Condition::pink20:
            return "pink noise, SNR 20 dB";
        case Condition::pink15:
            return "pink noise, SNR 15 dB";
        case Condition::pink10:
            return "pink noise, SNR 10 dB";
        case Condition::hum:
            return "50 Hz hum with hiss";
        case Condition::quiet:
            return "quiet, peaking at -30 dBFS";
        case Condition::music:
            return "music bed 18 dB under";
    }
    return "?";
}

Pcm record(const SpokenCorpus& corpus, Condition condition, unsigned seed) {
    const Pcm& clean = corpus.clean;
    const std::size_t n = clean.samples.size();
    // Seeded anew on each call, so the same corpus, condition and seed give the same recording.
    // The clean and quiet conditions draw nothing, and the seed has no effect on them.
    std::mt19937 rng(seed);
    std::vector<double> speech(n);
    for (std::size_t i = 0; i < n; ++i) speech[i] = clean.samples[i] / 32768.0;

    // Stays empty for the clean and quiet conditions, which tells `mixed` to add nothing.
    std::vector<double> bed;
    double under_db = 0;
    switch (condition) {
        case Condition::clean:
            break;
        case Condition::pink30:
            bed = pink_noise(n, rng), under_db = 30;
            break;
        case Condition::pink20:
            bed = pink_noise(n, rng), under_db = 20;
            break;
        case Condition::pink15:
            bed = pink_noise(n, rng), under_db = 15;
            break;
        case Condition::pink10:
            bed = pink_noise(n, rng), under_db = 10;
            break;
        case Condition::hum:
            bed = hum(n, clean.sample_rate, rng), under_db = 22;
            break;
        case Condition::music:
            bed = music(n, clean.sample_rate, rng), under_db = 18;
            break;
        case Condition::quiet: {
            double peak = 0;
            for (double v : speech) peak = std::max(peak, std::abs(v));
            // A peak of 0.5 gives 0.0316 / 0.5, about 0.063, which brings it to -30 dB. The lower
            // limit avoids dividing by zero when the corpus is silent.
            const double gain = from_db(-30.0) / std::max(peak, 1e-9);
            for (double& v : speech) v *= gain;
            break;
        }
    }
    // `mixed` sets the bed by the corpus's original speech level, not by `speech` as it is now. A
    // condition that both scales the speech and adds a bed would need to allow for that.
    return mixed(corpus, speech, bed, under_db);
}

Pcm record_over(const SpokenCorpus& corpus, const Pcm& bed, double under_db) {
    const std::size_t n = corpus.clean.samples.size();
    if (bed.samples.empty() || bed.channels != 1 || bed.sample_rate != corpus.clean.sample_rate)
        throw std::invalid_argument("the bed must be mono audio at the corpus's rate");
    std::vector<double> speech(n), under(n);
    for (std::size_t i = 0; i < n; ++i) {
        speech[i] = corpus.clean.samples[i] / 32768.0;
        // A bed shorter than the speech starts over from its beginning, and a longer one is cut.
        // Its level is then measured on the part in use.
        under[i] = bed.samples[i % bed.samples.size()] / 32768.0;
    }
    return mixed(corpus, speech, under, under_db);
}

CutJudgement judge(const audio::Clips& clips, const SpokenCorpus& corpus, double duration,
                   double tolerance) {
    CutJudgement j;
    j.clips = static_cast<int>(clips.size());
    std::vector<double> points;
    for (const auto& c : clips) {
        // A clip edge within 1 ms of the start or end of the audio is not a cut, since nothing was
        // divided there.
        if (c.start > 0.001) points.push_back(c.start);
        if (c.end < duration - 0.001) points.push_back(c.end);
    }
    std::sort(points.begin(), points.end());
    // Clips that touch share an edge: one ending at 3.0 and the next starting at 3.0 make one cut
    // point. Duplicates are removed only when adjacent, so the sort must come first.
    points.erase(std::unique(points.begin(), points.end(),
                             [](double a, double b) { return std::abs(a - b) < 1e-6; }),
                 points.end());
    j.cut_points = static_cast<int>(points.size());
    for (double p : points) {
        for (const auto& [s, e] : corpus.spoken) {
            // With speech from 2.0 to 4.0 and a tolerance of 0.05, a cut at 2.03 is accepted and
            // one at 2.06 counts as inside.
            if (p > s + tolerance && p < e - tolerance) {
                ++j.inside;
                j.where +=
                    std::to_string(p) + " in " + std::to_string(s) + "-" + std::to_string(e) + "; ";
                break;
            }
        }
    }
    for (const auto& [s, e] : corpus.pauses) {
        // The tolerance widens the pause at both ends here, whereas it narrowed the speech above.
        // A pause counts once, however many cuts fall in it.
        if (std::any_of(points.begin(), points.end(),
                        [&](double p) { return p >= s - tolerance && p <= e + tolerance; }))
            ++j.pauses_used;
    }
    double total = 0, lost = 0;
    for (const auto& [s, e] : corpus.spoken) {
        total += e - s;
        double covered = 0;
        // Adds up the overlap of each clip with this stretch; clips that miss it give a negative
        // length, taken as 0. Speech from 2.0 to 4.0 and a clip from 2.5 to 5.0 overlap by 1.5 s,
        // so 0.5 s is lost.
        for (const auto& c : clips)
            covered += std::max(0.0, std::min(e, c.end) - std::max(s, c.start));
        // Overlapping clips count shared speech twice, so `covered` can exceed the stretch. The
        // limit keeps that surplus from hiding a loss elsewhere.
        lost += std::max(0.0, (e - s) - covered);
    }
    // The result is a share from 0 to 1, and 0 when the corpus holds no speech.
    j.speech_lost = total > 0 ? lost / total : 0;
    return j;
}

}  // namespace marloft::testing
