// What the processing and a new cut share. See cutting.h.
#include "web_server/cutting.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/clip_audio.h"
#include "config/config.h"
#include "util/json_values.h"
#include "util/numbers.h"
#include "web_server/settings.h"

namespace marloft::web_server {
namespace {

// A bound as the page writes numbers: a decimal comma.
std::string decimal_text(double value) {
    // The bounds go through this so that a message shows 0.001 as "0,001"; a bound without a
    // decimal point comes out unchanged.
    std::string text = util::format_general6(value);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Refuses `number`, read from `value` of `key`, with the range it must lie in unless it lies
// there.
void check_within(const util::Json& value, std::string_view key, double number, double low,
                  double high, std::string_view unit) {
    // Written as a test for what is accepted: a NaN fails both comparisons and so is refused with
    // the rest. Both bounds themselves pass.
    if (number >= low && number <= high) return;
    throw std::invalid_argument("valor inválido para \"" + std::string(key) + "\": " +
                                util::json_text(value) + " (use um valor de " + decimal_text(low) +
                                " a " + decimal_text(high) + " " + std::string(unit) + ")");
}

}  // namespace

util::Json cut_setting(const util::Json& cfg, std::string_view key) {
    // The default is an argument of the call, so it is looked up even when the record holds the
    // key.
    return value_or(cfg, key, config::default_of(config::DEFAULT_CONFIG(), key));
}

std::optional<double> cut_number(const util::Json& cfg, std::string_view key) {
    return optional_number(cut_setting(cfg, key), key);
}

bool cut_flag(const util::Json& cfg, std::string_view key) {
    return !is_blank(cut_setting(cfg, key));
}

audio::SilenceLevel cut_silence_level(const util::Json& cfg) {
    const util::Json value = cut_setting(cfg, "silence_thresh");
    // Text is settled here and never reaches the number reading: "Auto" or a quoted "-40" throws,
    // as only the exact "auto" is known.
    if (value.is_string()) {
        if (value.get<std::string>() == "auto") return {std::nullopt, true};
        throw std::invalid_argument("valor inválido para \"silence_thresh\": " +
                                    util::json_text(value));
    }
    std::optional<double> db = optional_number(value, "silence_thresh");
    if (db) check_within(value, "silence_thresh", *db, kMinSilenceDb, kMaxSilenceDb, "dB");
    // An empty level reaches here only from null, having skipped the range check. The false flag
    // is what tells it from the automatic case, whose level is empty too.
    return {db, false};
}

std::optional<double> cut_min_pause(const util::Json& cfg) {
    const util::Json value = cut_setting(cfg, "min_pause");
    std::optional<double> seconds = optional_number(value, "min_pause");
    // Zero and negative pauses fall below the lower bound and are refused here, while an empty
    // value passes through for the caller to deal with.
    if (seconds) check_within(value, "min_pause", *seconds, kMinMinPause, kMaxMinPause, "segundos");
    return seconds;
}

util::Json findings_json(const audio::PauseFindings& f, std::size_t clips,
                         double duration_seconds) {
    // Whole tenths of a decibel: more would be noise in the figures.
    const auto tenths = [](double db) { return std::round(db * 10.0) / 10.0; };
    // For example -42.37 becomes -423.7, rounds to -424 and is sent as -42.4.
    util::Json out;
    out["ruido_db"] = tenths(f.background_db);
    out["limiar_db"] = tenths(f.threshold_db);
    out["fala_db"] = tenths(f.speech_db);
    out["pausas"] = f.pauses;
    out["cortes_forcados"] = f.forced_cuts;
    out["fundo_variavel"] = f.varying_background;
    // Judged on the findings as measured, not on the rounded figures put in the reply.
    const auto reason = audio::unreliable_reason(f, static_cast<int>(clips), duration_seconds);
    out["aviso"] = reason ? util::Json(*reason) : util::Json(nullptr);
    return out;
}

double cut_padding(const util::Json& cfg) {
    const util::Json value = cut_setting(cfg, "padding");
    const std::optional<double> padding = optional_number(value, "padding");
    if (!padding) return 0.0;
    // The negated form also refuses NaN, which would pass a plain test for being below 0 or above
    // the maximum.
    if (!(*padding >= 0.0 && *padding <= kMaxPadding))
        throw std::invalid_argument("valor inválido para \"padding\": " + util::json_text(value));
    return *padding;
}

audio::Clips pad_clips(const audio::Clips& clips, double padding, double audio_end) {
    audio::Clips padded = clips;
    if (!(padding > 0.0)) return padded;
    // Goes in list order because a start is held against the padded end of the clip before, which
    // must be final by then.
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const audio::Clip& c = clips[i];
        // Before the clip: the audio's start, or the gap after the clip before it, shared.
        if (i == 0) {
            // The outer minimum keeps a start that is already below 0 where it is, instead of
            // moving it later to 0.
            padded[i].start = std::min(c.start, std::max(0.0, c.start - padding));
        } else if (const double gap = c.start - clips[i - 1].end; gap > 0.0) {
            padded[i].start = gap <= 2 * padding ? clips[i - 1].end + gap / 2 : c.start - padding;
            // Never into the clip before, whatever the rounding of the sums.
            padded[i].start = std::max(padded[i].start, padded[i - 1].end);
        }
        if (i + 1 == clips.size()) {
            // Likewise, a last clip that already ends past `audio_end` keeps its end: padding
            // never shortens a clip.
            padded[i].end = std::max(c.end, std::min(audio_end, c.end + padding));
        } else if (const double gap = clips[i + 1].start - c.end; gap > 0.0) {
            // The same middle as the next clip's start above, computed the same way.
            padded[i].end = gap <= 2 * padding ? c.end + gap / 2 : c.end + padding;
        }
    }
    return padded;
}

double audio_end_seconds(const audio::DecodedAudio& audio) {
    return static_cast<double>(audio.length_ms()) / 1000.0;
}

std::vector<std::vector<double>> clip_envelopes(const audio::DecodedAudio& audio,
                                                const audio::Clips& clips) {
    util::Job* job = util::current_job();
    std::vector<std::vector<double>> waveforms;
    waveforms.reserve(clips.size());
    for (const auto& c : clips) {
        waveforms.push_back(audio::waveform(audio, c, kClipBars));
        // With four clips the first reports 0.25 and the last 1. An empty list never gets here, so
        // there is no division by zero.
        if (job) job->set_stage_done(static_cast<double>(waveforms.size()) / clips.size());
    }
    // A Cancel that came while the envelopes were drawn still leaves no session.
    util::throw_if_cancelled();
    return waveforms;
}

util::Json cut_reply(const std::string& token, const Session& session,
                     const std::vector<std::vector<double>>& waveforms) {
    util::Json clips = util::Json::array();
    for (const auto& c : session.clips)
        clips.push_back(
            {{"start", c.start}, {"end", c.end}, {"duration", c.end - c.start}, {"text", c.text}});
    // Bars are matched to clips by position alone, so `waveforms` must be in the order of
    // `session.clips`; the lengths are not compared here.
    util::Json bars = util::Json::array();
    for (const auto& w : waveforms) bars.push_back(w);
    util::Json out;
    out["token"] = token;
    out["clips"] = std::move(clips);
    out["waveforms"] = std::move(bars);
    out["nome"] = session.nome;
    // The session's audio is dereferenced only in this branch, so a session with findings must
    // still hold its audio.
    if (session.findings)
        out["deteccao"] = findings_json(*session.findings, session.clips.size(),
                                        audio_end_seconds(*session.audio));
    return out;
}

}  // namespace marloft::web_server
