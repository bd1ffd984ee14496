// Cutting one file into clips. See cut_file.h.
#include "audio/cut_file.h"

#include <algorithm>
#include <future>

#include "audio/assembly.h"
#include "audio/clip_audio.h"
#include "audio/clip_limits.h"
#include "audio/error.h"
#include "audio/fixed_split.h"
#include "audio/grouping.h"
#include "audio/long_transcription.h"
#include "audio/millis.h"
#include "audio/transcription.h"

namespace marloft::audio {
namespace {

// The decoding of the whole file as one stage of the job; `probed`, the file's duration when
// known, lets a long file be decoded in two parts at once.
std::shared_ptr<const DecodedAudio> decode_stage(const std::filesystem::path& file,
                                                 std::uint64_t max_pcm_bytes, util::Job& job,
                                                 double from, double to,
                                                 std::optional<double> probed = std::nullopt) {
    job.begin_stage("decoding", from, to);
    return audio_carregado(
        file, max_pcm_bytes, [&job](double share) { job.set_stage_done(share); }, probed);
}

FileCut transcribed(const std::filesystem::path& file, const MediaProbe& probe,
                    const CutSettings& s, const std::string& key, std::uint64_t max_pcm_bytes,
                    util::Job& job, double from, double to) {
    job.begin_stage("transcribing", from, to);
    // The transcription waits on the network: the decoding runs beside it, for the same job.
    // The transcription's failure is reported first, as if they had run one after the other.
    std::future<std::shared_ptr<const DecodedAudio>> decoding =
        std::async(std::launch::async, [&file, &job, max_pcm_bytes] {
            const util::JobScope scope(&job);
            return audio_carregado(file, max_pcm_bytes);
        });
    FileCut cut;
    try {
        cut.sentences = transcrever_arquivo(file, probe, key, s.language);
        cut.clips = agrupar_trechos(*cut.sentences, s.target_duration, s.min_duration,
                                    s.max_duration, s.keep_short);
        // A split asking for more clips than any reply should hold stops here, before the
        // decoding that it would otherwise wait for.
        check_clip_count(cut.clips.size());
    } catch (...) {
        decoding.wait();
        throw;
    }
    job.begin_stage("decoding", from, to);
    cut.audio = decoding.get();
    return cut;
}

FileCut fixed(const std::filesystem::path& file, const MediaProbe& probe, const CutSettings& s,
              std::uint64_t max_pcm_bytes, util::Job& job, double from, double to) {
    // The fixed split needs only the duration, which the probe of the file gives; then one
    // decode.
    job.begin_stage("analysing", from, from);
    double probed = 0;
    FileCut cut;
    if (probe.duration) {
        probed = *probe.duration;
        cut.clips = fixed_blocks(seconds_to_ms(probed), s.target_duration);
    } else {
        // The probe's own failure to say, as the split reports it.
        cut.clips = dividir_por_duracao(file, s.target_duration, &probed);
    }
    // Too many clips stop here, before the decoding.
    check_clip_count(cut.clips.size());
    cut.audio = decode_stage(file, max_pcm_bytes, job, from, to, probed);
    cut.probed_duration = probed;
    return cut;
}

FileCut at_pauses(const std::filesystem::path& file, const CutSettings& s,
                  std::uint64_t max_pcm_bytes, util::Job& job, double from, double to) {
    // The silence detector watches the decode itself: the file is decoded once.
    job.begin_stage("decoding", from, to);
    ClipsAndAudio split = split_at_pauses_and_decode(
        file, s.min_pause, s.min_duration, s.max_duration, s.keep_short, s.level, s.target_duration,
        max_pcm_bytes, [&job](double share) { job.set_stage_done(share); });
    FileCut cut;
    cut.clips = std::move(split.clips);
    cut.audio = std::move(split.audio);
    cut.silences = std::move(split.silences);
    cut.probed_duration = split.duration;
    cut.findings = split.findings;
    return cut;
}

}  // namespace

FileCut cut_file(const std::filesystem::path& file, const CutSettings& settings,
                 const std::string& groq_key, std::uint64_t max_pcm_bytes, util::Job& job,
                 double from, double to) {
    // What needs no child process fails first: without a key nothing is worth probing,
    // decoding or sending, and a bad block length fails before any tool runs.
    if (settings.mode == CutMode::transcription && groq_key.empty())
        throw AudioError(GROQ_MSG_NO_KEY, ErrorKind::key);
    if (settings.mode == CutMode::fixed) fixed_blocks(0, settings.target_duration);
    // A text, an image or a document stops here with its own message, whatever the mode.
    MediaProbe probe = probe_media(file);
    FileCut cut;
    switch (settings.mode) {
        case CutMode::transcription:
            cut = transcribed(file, probe, settings, groq_key, max_pcm_bytes, job, from, to);
            break;
        case CutMode::fixed:
            cut = fixed(file, probe, settings, max_pcm_bytes, job, from, to);
            break;
        case CutMode::pauses:
            cut = at_pauses(file, settings, max_pcm_bytes, job, from, to);
            break;
    }
    // The modes that know their clips before the decode have stopped there already; the split
    // at pauses knows them only with the audio.
    check_clip_count(cut.clips.size());
    cut.clips = pad_clips(fit_to_audio(cut.clips, *cut.audio), settings.padding,
                          audio_end_seconds(*cut.audio));
    cut.probe = std::move(probe);
    return cut;
}

Clips pad_clips(const Clips& clips, double padding, double audio_end) {
    Clips padded = clips;
    if (!(padding > 0.0)) return padded;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        // Before the clip: the audio's start, or the gap after the clip before it, shared.
        if (i == 0) {
            padded[i].start = std::min(c.start, std::max(0.0, c.start - padding));
        } else if (const double gap = c.start - clips[i - 1].end; gap > 0.0) {
            padded[i].start = gap <= 2 * padding ? clips[i - 1].end + gap / 2 : c.start - padding;
            // Never into the clip before, whatever the rounding of the sums.
            padded[i].start = std::max(padded[i].start, padded[i - 1].end);
        }
        if (i + 1 == clips.size()) {
            padded[i].end = std::max(c.end, std::min(audio_end, c.end + padding));
        } else if (const double gap = clips[i + 1].start - c.end; gap > 0.0) {
            // The same middle as the next clip's start above, computed the same way.
            padded[i].end = gap <= 2 * padding ? c.end + gap / 2 : c.end + padding;
        }
    }
    return padded;
}

double audio_end_seconds(const DecodedAudio& audio) {
    return static_cast<double>(audio.length_ms()) / 1000.0;
}

}  // namespace marloft::audio
