// The cut list writers. See cut_lists.h.
#include "audio/cut_lists.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "util/json_text.h"

namespace marloft::audio {
namespace {

// Tabs and line breaks as spaces: every form below keeps one clip to a line.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// std::to_chars ignores the locale, so the decimal separator is a dot everywhere. A number too
// long for the 64 characters throws instead of being cut short.
std::string fixed(double value, int decimals) {
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) throw std::invalid_argument("tempo inválido na lista de trechos");
    return std::string(buf, end);
}

// Seconds as whole milliseconds, rounded to the nearest.
long long rounded_ms(double seconds) {
    // std::llround has no specified result for NaN or infinity, so these must be refused before
    // the multiplication.
    if (!std::isfinite(seconds)) throw std::invalid_argument("tempo inválido na lista de trechos");
    return std::llround(seconds * 1000.0);
}

// Works on integers only, so the three decimals are exact: 1234 gives "1.234" and 5 gives "0.005".
std::string ms_text(long long ms) {
    const bool negative = ms < 0;
    // Negating in unsigned arithmetic is defined even for the smallest long long, where -ms would
    // overflow. The sign is written apart from the digits because -500 / 1000 is 0, which would
    // lose it; here it gives "-0.500".
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(ms) : static_cast<unsigned long long>(ms);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%03llu", negative ? "-" : "", magnitude / 1000,
                  magnitude % 1000);
    return buf;
}

// Line breaks stay in the field, inside the quotes, where the other list forms turn them into
// spaces. The field a"b,c comes out as "a""b,c".
std::string csv_field(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Two digits is a minimum, not a limit: 7 gives "07" and 123 gives "123", which the CUE minutes
// rely on past 99.
std::string two_digits(long long n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}

// Only the last extension goes, so "a.b.wav" gives "a.b". A name whose only dot comes first, such
// as ".wav", stays whole, as cutting there would leave nothing.
std::string file_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

const char* cue_file_type(std::string_view format) {
    if (format == "mp3") return "MP3";
    if (format == "aiff") return "AIFF";
    return "WAVE";
}

}  // namespace

// Must be kept in step with the names compared in list_form. The extern declaration in the header
// gives this const pointer external linkage; without it the definition would be local to this
// source.
const char* const kListFormNames = "csv|rotulos|cue|capitulos|json";

// The match is exact and case-sensitive. The names are what the user types, so two of them differ
// from their enumerators: "rotulos" is labels and "capitulos" is chapters.
std::optional<ListForm> list_form(std::string_view name) {
    if (name == "csv") return ListForm::csv;
    if (name == "rotulos") return ListForm::labels;
    if (name == "cue") return ListForm::cue;
    if (name == "capitulos") return ListForm::chapters;
    if (name == "json") return ListForm::json;
    return std::nullopt;
}

// Only the CUE sheet takes joined_stem, since it describes the joined file; the other forms are
// named after the source.
std::string list_file_name(ListForm form, std::string_view source_stem,
                           std::string_view joined_stem) {
    const std::string stem(source_stem);
    switch (form) {
        case ListForm::csv:
            return stem + "_trechos.csv";
        case ListForm::labels:
            return stem + "_rotulos.txt";
        case ListForm::cue:
            return std::string(joined_stem) + ".cue";
        case ListForm::chapters:
            return stem + "_capitulos.txt";
        case ListForm::json:
            break;
    }
    return stem + "_trechos.json";
}

// CSV and JSON do not receive line_break: csv_text writes its own CR LF, and json_text ends its
// text with LF on every system.
std::string list_text(ListForm form, const CutList& list, std::string_view line_break) {
    switch (form) {
        case ListForm::csv:
            return csv_text(list);
        case ListForm::labels:
            return labels_text(list, line_break);
        case ListForm::cue:
            return cue_text(list, line_break);
        case ListForm::chapters:
            return chapters_text(list, line_break);
        case ListForm::json:
            break;
    }
    return json_text(list);
}

std::string csv_text(const CutList& list) {
    std::string out = "inicio,fim,duracao,nome,texto\r\n";
    for (const ListedClip& c : list.clips) {
        // Both ends are rounded before they are subtracted, so the three columns agree with each
        // other. A clip from 1.0004 to 2.0006 gives 1.000, 2.001 and 1.001, while its unrounded
        // length would print as 1.000.
        const long long start = rounded_ms(c.start), end = rounded_ms(c.end);
        out += ms_text(start) + "," + ms_text(end) + "," + ms_text(end - start) + "," +
               csv_field(c.name) + "," + csv_field(c.text) + "\r\n";
    }
    return out;
}

std::string labels_text(const CutList& list, std::string_view line_break) {
    std::string out;
    for (const ListedClip& c : list.clips) {
        // These are times in the recording, not in the joined file, so the labels line up with the
        // source audio.
        out += fixed(c.start, 6) + "\t" + fixed(c.end, 6) + "\t" + one_line(c.name);
        out += line_break;
    }
    return out;
}

std::string cue_text(const CutList& list, std::string_view line_break) {
    // Both refusals come before any text is built, so a caller gets a whole sheet or an exception.
    if (list.clips.size() > kMaxCueTracks)
        throw std::invalid_argument("uma folha CUE tem no máximo " + std::to_string(kMaxCueTracks) +
                                    " faixas, e são " + std::to_string(list.clips.size()) +
                                    " trechos");
    // Unlike a title, the file name cannot have its quotes replaced: the sheet would then point to
    // a file of another name.
    if (list.joined_file.find('"') != std::string::npos)
        throw std::invalid_argument(
            "o nome do arquivo unido tem aspas, que uma folha CUE não "
            "consegue escrever: \"" +
            list.joined_file + "\"");
    const auto quoted = [](std::string_view text) {
        std::string t = one_line(text);
        for (char& c : t)
            if (c == '"') c = '\'';
        return "\"" + t + "\"";
    };
    const long long rate = list.sample_rate;
    std::string out;
    out += "TITLE " + quoted(file_stem(list.source));
    out += line_break;
    out += "FILE " + quoted(list.joined_file) + " " + cue_file_type(list.joined_format);
    out += line_break;
    for (std::size_t i = 0; i < list.clips.size(); ++i) {
        const ListedClip& c = list.clips[i];
        // CD frames of 1/75 s, the nearest to the clip's first audio frame.
        const long long cd = (c.joined_from * 75 + rate / 2) / rate;
        out += "  TRACK " + two_digits(static_cast<long long>(i + 1)) + " AUDIO";
        out += line_break;
        out += "    TITLE " + quoted(c.name);
        out += line_break;
        // At 44100 Hz a clip that starts at frame 100400 lies at 170.75 CD frames, which the added
        // half rate rounds to 171: 2 seconds and 21 frames, written 00:02:21.
        out += "    INDEX 01 " + two_digits(cd / (75 * 60)) + ":" + two_digits(cd / 75 % 60) + ":" +
               two_digits(cd % 75);
        out += line_break;
    }
    return out;
}

std::string chapters_text(const CutList& list, std::string_view line_break) {
    const long long rate = list.sample_rate;
    // The form is chosen once, from the end of the last clip, so all lines share it; this counts
    // on the clips being in joined order. The rate is widened first because 3600 times a high
    // rate, such as 768000, passes the range of a 32-bit int.
    const bool hours = !list.clips.empty() && list.clips.back().joined_to >= 3600 * rate;
    std::string out;
    for (const ListedClip& c : list.clips) {
        const long long s = c.joined_from / rate;
        if (hours)
            out +=
                std::to_string(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" + two_digits(s % 60);
        else
            out += two_digits(s / 60) + ":" + two_digits(s % 60);
        out += " " + one_line(c.name);
        out += line_break;
    }
    return out;
}

// The duration here is the plain difference of the unrounded times, so it can differ in the last
// digits from the CSV column.
std::string json_text(const CutList& list) {
    util::Json clips = util::Json::array();
    for (const ListedClip& c : list.clips)
        clips.push_back({{"start", c.start},
                         {"end", c.end},
                         {"duration", c.end - c.start},
                         {"nome", c.name},
                         {"text", c.text}});
    util::Json out;
    out["formato"] = "marloft-trechos";
    out["versao"] = 1;
    out["audio"] = list.source;
    out["trechos"] = std::move(clips);
    return util::json_text(out) + "\n";
}

std::string ffmetadata_text(const std::vector<Chapter>& chapters, int sample_rate) {
    std::string out = ";FFMETADATA1\n";
    for (const Chapter& c : chapters) {
        out += "[CHAPTER]\nTIMEBASE=1/" + std::to_string(sample_rate) + "\n";
        // With a time base of one frame, START and END are the frame numbers themselves and
        // nothing is rounded: at 44100 Hz, frame 88200 is exactly 2 seconds.
        out += "START=" + std::to_string(c.from) + "\nEND=" + std::to_string(c.to) + "\ntitle=";
        // Line breaks must go first, since one left in the title would end its line. The title
        // a=b;c is written a\=b\;c.
        for (const char ch : one_line(c.title)) {
            if (ch == '=' || ch == ';' || ch == '#' || ch == '\\') out += '\\';
            out += ch;
        }
        out += "\n";
    }
    return out;
}

// The positions stay in frames of list.sample_rate, so that same rate must be given to
// ffmetadata_text. The braces fill Chapter in its declared order: from, to, title.
std::vector<Chapter> joined_chapters(const CutList& list) {
    std::vector<Chapter> chapters;
    chapters.reserve(list.clips.size());
    for (const ListedClip& c : list.clips) chapters.push_back({c.joined_from, c.joined_to, c.name});
    return chapters;
}

}  // namespace marloft::audio
