// Reading settings records into typed settings. See cut_settings_record.h.
#include "config/cut_settings_record.h"

#include <algorithm>
#include <stdexcept>

#include "config/config.h"
#include "config/settings_record.h"
#include "util/numbers.h"

namespace marloft::config {
namespace {

// A key's value, or the defaults table's when absent.
Json setting(const Json& record, std::string_view key) {
    // The default is looked up even when the record has the key, so a key missing from
    // DEFAULT_CONFIG throws std::out_of_range on every call. That is why "whisper_language", which
    // the table lacks, is read with value_or instead.
    return value_or(record, key, default_of(DEFAULT_CONFIG(), key));
}

// Absent and null differ here: without "target_duration" the result is 60, while an explicit null
// gives nullopt.
std::optional<double> number(const Json& record, std::string_view key) {
    return optional_number(setting(record, key), key);
}

// A bound as the page writes numbers: a decimal comma.
std::string decimal_text(double value) {
    std::string text = util::format_general6(value);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Refuses `number`, read from `value` of `key`, with the range it must lie in unless it lies
// there.
void check_within(const Json& value, std::string_view key, double number, double low, double high,
                  std::string_view unit) {
    // Both bounds are inclusive. NaN fails both comparisons and is refused too.
    if (number >= low && number <= high) return;
    throw std::invalid_argument("valor inválido para \"" + std::string(key) + "\": " +
                                util::json_text(value) + " (use um valor de " + decimal_text(low) +
                                " a " + decimal_text(high) + " " + std::string(unit) + ")");
}

// Three outcomes: "auto" gives no level with the flag true, a number gives that level with the
// flag false, and null or an absent key gives no level with the flag false.
audio::SilenceLevel silence_level(const Json& record) {
    const Json value = setting(record, "silence_thresh");
    // Text is handled before optional_number, which would throw on "auto". Numbers written as
    // text, such as "-35", are refused rather than parsed.
    if (value.is_string()) {
        if (value.get<std::string>() == "auto") return {std::nullopt, true};
        throw std::invalid_argument("valor inválido para \"silence_thresh\": " +
                                    util::json_text(value));
    }
    const std::optional<double> db = optional_number(value, "silence_thresh");
    if (db) check_within(value, "silence_thresh", *db, kMinSilenceDb, kMaxSilenceDb, "dB");
    return {db, false};
}

std::optional<double> min_pause(const Json& record) {
    const Json value = setting(record, "min_pause");
    const std::optional<double> seconds = optional_number(value, "min_pause");
    if (seconds) check_within(value, "min_pause", *seconds, kMinMinPause, kMaxMinPause, "segundos");
    return seconds;
}

double padding(const Json& record) {
    const Json value = setting(record, "padding");
    const std::optional<double> seconds = optional_number(value, "padding");
    if (!seconds) return 0.0;
    // Written as a negated range test so that NaN is refused along with values below 0 or above
    // kMaxPadding.
    if (!(*seconds >= 0.0 && *seconds <= kMaxPadding))
        throw std::invalid_argument("valor inválido para \"padding\": " + util::json_text(value));
    return *seconds;
}

}  // namespace

audio::CutSettings read_cut_settings(const Json& cfg) {
    // The fallback is null rather than the table's "silence"; both end in the last branch, as does
    // a mode that is not text.
    const Json mode = value_or(cfg, "mode", nullptr);  // throws when cfg is not an object
    audio::CutSettings s;
    if (mode == "whisper") {
        s.mode = audio::CutMode::transcription;
        s.language = optional_text(value_or(cfg, "whisper_language", nullptr), "whisper_language");
        s.target_duration = number(cfg, "target_duration");
        s.min_duration = number(cfg, "min_duration");
        s.max_duration = number(cfg, "max_duration");
        // Any non-blank value counts as yes, so the text "false" keeps short clips while false, 0
        // and null do not.
        s.keep_short = !is_blank(setting(cfg, "keep_short"));
    } else if (mode == "fixed") {
        // Only the target is read in this mode. A malformed "min_duration" or "silence_thresh"
        // goes unnoticed here, though the other modes that read it would refuse it.
        s.mode = audio::CutMode::fixed;
        s.target_duration = number(cfg, "target_duration");
    } else {
        s.mode = audio::CutMode::pauses;
        s.min_pause = min_pause(cfg);
        s.min_duration = number(cfg, "min_duration");
        s.max_duration = number(cfg, "max_duration");
        s.keep_short = !is_blank(setting(cfg, "keep_short"));
        s.level = silence_level(cfg);
        s.target_duration = number(cfg, "target_duration");
    }
    // Read after the branches because it applies to every mode; when several values are invalid,
    // the first one read decides the message.
    s.padding = padding(cfg);
    return s;
}

audio::ExportSettings read_export_settings(const Json& config) {
    audio::ExportSettings s;
    s.format = text(setting(config, "format"), "format");
    s.bitrate = text(setting(config, "bitrate"), "bitrate");
    const auto fade = optional_number(setting(config, "fade"), "fade");
    // Only an explicit null gets here, since an absent "fade" has already taken the table's 20.
    if (!fade) throw std::invalid_argument("valor inválido para \"fade\": null");
    s.prefix = text(setting(config, "prefix"), "prefix");
    // Clamped so that an absurd value cannot overflow the conversion; any fade is at most half
    // a clip.
    s.fade_ms = static_cast<audio::Millis>(std::clamp(*fade, -1.0, 9.0e15));
    return s;
}

}  // namespace marloft::config
