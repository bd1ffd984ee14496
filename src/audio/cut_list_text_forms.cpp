// The readers of the cut lists that are lines of text: CSV (RFC 4180, its columns found by the
// header's names), label tracks, SubRip and WebVTT cues. See cut_list_readers.h.
#include <algorithm>
#include <array>
#include <charconv>

#include "audio/cut_list_readers.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace marloft::audio::list_import {
namespace {

// ---- CSV ----

// What the CSV reader knows a column by, its header's text folded to lower case. A column of
// another name is left alone; the duration is worked out from the times, never read.
enum class Column { start, end, name, text, other };

// Matches the whole folded name, not a part of it: "Início" is a start column, "início (s)" is
// other.
Column column_of(std::string_view header) {
    static constexpr std::array<std::pair<std::string_view, Column>, 14> kNames = {{
        {"inicio", Column::start},
        {"início", Column::start},
        {"start", Column::start},
        {"fim", Column::end},
        {"end", Column::end},
        {"nome", Column::name},
        {"name", Column::name},
        {"rotulo", Column::name},
        {"rótulo", Column::name},
        {"label", Column::name},
        {"titulo", Column::name},
        {"título", Column::name},
        {"texto", Column::text},
        {"text", Column::text},
    }};
    // ASCII letters and the accented capitals of Latin-1 (U+00C0 to U+00DE) to lower case.
    std::string folded = util::ascii_lower(trim_blanks(header));
    for (std::size_t i = 0; i + 1 < folded.size(); ++i) {
        const auto lead = static_cast<unsigned char>(folded[i]);
        const auto next = static_cast<unsigned char>(folded[i + 1]);
        // In UTF-8 these capitals are C3 80 to C3 9E, and their small letters lie 0x20 further on:
        // "Í" (C3 8D) becomes "í" (C3 AD). C3 97 is the multiplication sign, which sits among the
        // letters but has no lower case.
        if (lead == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
            folded[i + 1] = static_cast<char>(next + 0x20);
    }
    for (const auto& [name, column] : kNames)
        if (folded == name) return column;
    return Column::other;
}

// The positions are indexes into a record's fields, counted from 0. Start and end are always set
// in a header that header_with returns; name and text are empty when the file has no such column.
struct Header {
    char separator = ',';
    std::vector<Column> columns;
    std::size_t start = 0, end = 0;
    std::optional<std::size_t> name, text;
};

// The header that `line` is with `separator`, when it names a start and an end.
std::optional<Header> header_with(std::string_view line, char separator) {
    Header h;
    h.separator = separator;
    std::optional<std::size_t> start, end;
    std::size_t at = 0;
    while (true) {
        // Splits at each separator, then takes off blanks and one pair of quotes. With ';',
        // "Início;Fim;Nome" gives start 0, end 1 and name 2; with ',' it is a single field that
        // matches no column, so the result is nullopt.
        const auto next = line.find(separator, at);
        std::string_view field = line.substr(at, next == std::string_view::npos ? next : next - at);
        field = trim_blanks(field);
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = field.substr(1, field.size() - 2);
        const Column c = column_of(field);
        const std::size_t index = h.columns.size();
        // When two columns fold to the same meaning, such as "nome" and "título", the first from
        // the left is used and the later one is ignored.
        if (c == Column::start && !start) start = index;
        if (c == Column::end && !end) end = index;
        if (c == Column::name && !h.name) h.name = index;
        if (c == Column::text && !h.text) h.text = index;
        // Unknown columns are stored too, because read_csv measures each record against the number
        // of columns.
        h.columns.push_back(c);
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    if (!start || !end) return std::nullopt;
    h.start = *start;
    h.end = *end;
    return h;
}

// A spreadsheet set to a language that writes decimal commas separates with semicolons (or
// tabs, when saved as text): the header tells which.
std::optional<Header> header_of(std::string_view line) {
    // A wrong separator rules itself out, since start and end must turn up as two separate fields.
    // The comma is tried first, so it wins if more than one would do.
    for (const char separator : {',', ';', '\t'})
        if (auto h = header_with(line, separator)) return h;
    return std::nullopt;
}

// `line` is where the record begins, counted from the start of the text given to CsvRecords; a
// quoted field can carry the record over several lines.
struct Record {
    std::size_t line = 0;
    std::vector<std::string> fields;
};

// Reads the records of `text` from `at` on, RFC 4180: a field in quotes may hold the separator,
// line breaks and doubled quotes. Line breaks inside a field become LF.
class CsvRecords {
  public:
    // Keeps a view of the text and a reference to the problems, so both must outlive the reader.
    CsvRecords(std::string_view text, char separator, Problems& problems)
        : text_(text), separator_(separator), problems_(problems) {}

    // The next record that is not blank; false at the end of the text, or when a quote is left
    // open (which swallows the rest of the file, so nothing after it can be read).
    bool next(Record& record) {
        while (at_ < text_.size()) {
            // Taken before reading, because line breaks inside quoted fields move line_ on.
            record.line = line_;
            record.fields.clear();
            if (!read_record(record)) return false;
            // A record of nothing but separators, like ";;;", counts as blank and is passed over.
            // A field holding a space does not count as empty here.
            const bool blank = std::all_of(record.fields.begin(), record.fields.end(),
                                           [](const std::string& f) { return f.empty(); });
            if (!blank) return true;
        }
        return false;
    }

  private:
    bool at_break() const {
        return at_ < text_.size() && (text_[at_] == '\r' || text_[at_] == '\n');
    }

    void skip_break() {
        // The caller must be standing on a break. CR LF is stepped over as one, so line_ grows by
        // one for it, the same count that lines_of gives.
        if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
        ++at_;
        ++line_;
    }

    bool read_record(Record& record) {
        while (true) {
            std::string field;
            // A quote opens a field only as its very first character; further in, as in 5" disco,
            // it is kept as plain text.
            if (at_ < text_.size() && text_[at_] == '"') {
                if (!read_quoted(field, record)) return false;
            } else {
                const std::size_t from = at_;
                while (at_ < text_.size() && text_[at_] != separator_ && !at_break()) ++at_;
                field.assign(text_.substr(from, at_ - from));
            }
            record.fields.push_back(std::move(field));
            // After a separator there is always one more field, even at the end of the text:
            // "1,2," gives three fields, the last one empty.
            if (at_ < text_.size() && text_[at_] == separator_) {
                ++at_;
                continue;
            }
            // The last record may end with the text instead of a line break.
            if (at_ < text_.size()) skip_break();
            return true;
        }
    }

    bool read_quoted(std::string& field, const Record& record) {
        // Remembered because an open quote is noticed only at the end of the text, when line_ is
        // far from the line to blame. The field number in the messages is the count of fields so
        // far plus one, as this field is not stored yet.
        const std::size_t opened = line_;
        ++at_;
        while (true) {
            if (at_ >= text_.size()) {
                problems_.add(opened, "as aspas abertas no campo " +
                                          std::to_string(record.fields.size() + 1) +
                                          " não se fecham até o fim do arquivo.");
                return false;
            }
            const char c = text_[at_];
            if (c == '"') {
                // A doubled quote stands for one quote, a single one closes the field: "a ""b"""
                // is read as a "b".
                if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                    field += '"';
                    at_ += 2;
                    continue;
                }
                ++at_;
                break;
            }
            if (c == '\r' || c == '\n') {
                skip_break();
                field += '\n';
                continue;
            }
            field += c;
            ++at_;
        }
        // Stray text after the closing quote is reported and skipped up to the next separator or
        // break. The result is still true, so the remaining fields and records are read and their
        // problems found in the same pass.
        if (at_ < text_.size() && text_[at_] != separator_ && !at_break()) {
            problems_.add(line_, "há texto depois das aspas que fecham o campo " +
                                     std::to_string(record.fields.size() + 1) +
                                     "; um campo entre aspas termina nelas (aspas dentro dele "
                                     "se escrevem dobradas: \"\").");
            while (at_ < text_.size() && text_[at_] != separator_ && !at_break()) ++at_;
        }
        return true;
    }

    std::string_view text_;
    char separator_;
    Problems& problems_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// ---- cues ----

bool is_blank(std::string_view line) {
    return trim_blanks(line).empty();
}

bool has_arrow(std::string_view line) {
    return line.find("-->") != std::string_view::npos;
}

// "00:00:01,000 --> 00:00:04,000", with whatever settings follow the end; nullopt (and the
// problem added) when it is not that.
std::optional<std::pair<double, double>> cue_times(const TextLine& line, Problems& problems) {
    // The caller has to check has_arrow first: the position is used without a test for npos.
    const auto arrow = line.text.find("-->");
    const std::string_view rest = trim_blanks(line.text.substr(arrow + 3));
    // The end stops at the first blank, which leaves out cue settings: "00:04.000 align:start"
    // gives "00:04.000".
    const std::string_view end_text = rest.substr(0, rest.find_first_of(" \t"));
    // Both times are read before either is tested, so a line with two bad times adds two problems.
    const auto start = time_field(line.text.substr(0, arrow), "o início", line.number, problems);
    const auto end = time_field(end_text, "o fim", line.number, problems);
    if (!start || !end) return std::nullopt;
    return std::pair{*start, *end};
}

// The cues of SubRip or WebVTT text: blocks apart by blank lines, each an optional number (or
// identifier), the line of times and the text. `skip` says which blocks hold no cue.
template <typename Skip, typename Text>
std::vector<ImportedClip> read_cues(const std::vector<TextLine>& lines, std::size_t from,
                                    const char* example, Skip skip, Text text_of,
                                    Problems& problems) {
    // Every branch of the loop moves `i` past at least one line, which is what makes it end.
    std::vector<ImportedClip> clips;
    std::size_t i = from;
    while (i < lines.size()) {
        if (is_blank(lines[i].text)) {
            ++i;
            continue;
        }
        const std::size_t block = i;
        // The times are on the block's first line or, after a number or identifier, on its second.
        // For "7", then "00:00:01,000 --> 00:00:04,000", then text, `block` is the first line and
        // `timing` the second.
        std::size_t timing = i;
        if (!has_arrow(lines[i].text) && i + 1 < lines.size() && has_arrow(lines[i + 1].text))
            timing = i + 1;
        // Gives the index of the first blank line from k on, or lines.size() when there is none; k
        // may already be lines.size(), as after a line of times that ends the file.
        const auto block_end = [&](std::size_t k) {
            while (k < lines.size() && !is_blank(lines[k].text)) ++k;
            return k;
        };
        // `skip` sees the block's first line only, and the whole block goes with it.
        if (skip(lines[block].text)) {
            i = block_end(block);
            continue;
        }
        if (!has_arrow(lines[timing].text)) {
            // Named by the block's first line, and the block is passed over whole, so its other
            // lines do not each add a problem.
            problems.add(lines[block].number,
                         std::string("falta a linha de tempos da legenda (como ") + example + ").");
            i = block_end(block);
            continue;
        }
        const std::size_t end = block_end(timing + 1);
        if (const auto times = cue_times(lines[timing], problems)) {
            std::string text;
            // The lines between the times and the blank line are joined with LF, none at the end.
            // A cue with no text still gives a clip, with an empty text.
            for (std::size_t k = timing + 1; k < end; ++k) {
                if (k > timing + 1) text += '\n';
                text += text_of(lines[k].text);
            }
            clips.push_back({times->first,
                             times->second,
                             {},
                             std::move(text),
                             std::nullopt,
                             lines[timing].number});
        }
        // Reached with bad times as well, so the text of a refused cue is not taken for a new
        // block.
        i = end;
    }
    return clips;
}

// A cue's text as plain text: its tags (<v Ana>, <i>, <00:01.000>) left out, its character
// references decoded.
std::string plain_cue_text(std::string_view line) {
    // Tags go before references are decoded. The other way round, "&lt;i&gt;" would turn into a
    // tag and vanish instead of showing as "<i>". A "<" with no ">" after it on the line stays, as
    // in "2 < 3".
    std::string untagged;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '<') {
            const auto close = line.find('>', i);
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        }
        untagged += line[i];
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNamed = {{
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"quot", "\""},
        {"apos", "'"},
        {"nbsp", "\xC2\xA0"},
        {"lrm", "\xE2\x80\x8E"},
        {"rlm", "\xE2\x80\x8F"},
    }};
    std::string out;
    for (std::size_t i = 0; i < untagged.size(); ++i) {
        const auto semi = untagged[i] == '&' ? untagged.find(';', i) : std::string::npos;
        // A semicolon more than ten places after the "&" belongs to the sentence, not to a
        // reference. The longest code point still fits: in "&#x10FFFF;" the distance is nine.
        if (semi == std::string::npos || semi - i > 10) {
            out += untagged[i];
            continue;
        }
        const std::string_view name = std::string_view(untagged).substr(i + 1, semi - i - 1);
        bool decoded = false;
        for (const auto& [n, value] : kNamed) {
            if (name == n) {
                out += value;
                decoded = true;
                break;
            }
        }
        // Decimal ("#65") or hexadecimal ("#x41"), both "A" here. The prefix is cut off because
        // from_chars does not take "0x" or "x" itself.
        if (!decoded && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            unsigned long cp = 0;
            const auto [p, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // The digits must be used up to the last one, so "#12a" is refused. Zero, the
            // surrogates and values past U+10FFFF are refused too; such a reference stays in the
            // text as it was written.
            if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size() &&
                cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                util::append_utf8(out, static_cast<char32_t>(cp));
                decoded = true;
            }
        }
        // Jumping to the semicolon means that decoded output is not decoded again: "&amp;lt;"
        // gives "&lt;", not "<". An unknown name puts out just its "&", and the loop goes on with
        // the character after it.
        if (decoded)
            i = semi;
        else
            out += untagged[i];
    }
    return out;
}

}  // namespace

// Has to agree with read_csv on what a header is, which it does by asking the same header_of.
bool is_csv_header(std::string_view line) {
    return header_of(line).has_value();
}

std::vector<ImportedClip> read_csv(std::string_view text, Problems& problems) {
    std::vector<ImportedClip> clips;
    // The header is the first line that is not blank; is_csv_header found it there.
    std::size_t skip = 0, header_line = 1;
    for (const auto& line : lines_of(text)) {
        if (!trim_blanks(line.text).empty()) {
            skip = static_cast<std::size_t>(line.text.data() - text.data());
            header_line = line.number;
            break;
        }
    }
    const std::string_view rest = text.substr(skip);
    const auto first_break = rest.find_first_of("\r\n");
    // Used without a test: read_csv may be called only when is_csv_header accepts the first line
    // that is not blank.
    const Header header = *header_of(rest.substr(0, first_break));
    const std::size_t wanted = header.columns.size();
    CsvRecords records(rest, header.separator, problems);
    Record record;
    records.next(record);  // the header
    while (records.next(record)) {
        const std::size_t line = record.line + header_line - 1;
        const std::size_t got = record.fields.size();
        if (got > wanted) {
            // Blank fields past the header's are let through, as in "1,2,a,," under three columns.
            // Anything else there is refused, since it usually means a comma split a value:
            // "1,5,4,0,abc" gives five fields.
            const bool extra_blank = std::all_of(
                record.fields.begin() + static_cast<std::ptrdiff_t>(wanted), record.fields.end(),
                [](const std::string& f) { return trim_blanks(f).empty(); });
            if (!extra_blank) {
                std::string reason = "há " + std::to_string(got) + " campos, e o cabeçalho tem " +
                                     std::to_string(wanted) + ".";
                if (header.separator == ',')
                    reason +=
                        " Uma vírgula dentro de um campo pede o campo entre aspas; num tempo, "
                        "use ponto (12.5).";
                problems.add(line, reason);
                continue;
            }
        }
        // Only start and end must be there; a record may stop before the name or the text. With
        // start 0 and end 1, "3.5,8" has two fields and passes, "3.5" alone does not.
        if (got <= std::max(header.start, header.end)) {
            problems.add(line, "faltam campos: há " + std::to_string(got) + ", e o cabeçalho tem " +
                                   std::to_string(wanted) + ".");
            continue;
        }
        const auto start = time_field(record.fields[header.start], "o início", line, problems);
        const auto end = time_field(record.fields[header.end], "o fim", line, problems);
        if (!start || !end) continue;
        ImportedClip clip{*start, *end, {}, {}, std::nullopt, line};
        if (header.name && *header.name < got)
            clip.name = std::string(trim_blanks(record.fields[*header.name]));
        // Moved as it was written, blanks and line breaks included, while the name is trimmed. The
        // record can give it away because next() clears the fields before filling them again.
        if (header.text && *header.text < got) clip.text = std::move(record.fields[*header.text]);
        clips.push_back(std::move(clip));
    }
    return clips;
}

std::vector<ImportedClip> read_labels(std::string_view text, Problems& problems) {
    std::vector<ImportedClip> clips;
    for (const TextLine& line : lines_of(text)) {
        // A label of a spectral selection adds a line of frequencies, which begins with "\".
        if (is_blank(line.text) || line.text.starts_with('\\')) continue;
        const auto tab = line.text.find('\t');
        if (tab == std::string_view::npos) {
            problems.add(line.number,
                         "falta o fim: uma linha de rótulo é início<TAB>fim<TAB>rótulo.");
            continue;
        }
        const std::string_view rest = line.text.substr(tab + 1);
        // Counted within `rest`. With no second tab it is npos, so everything after the first tab
        // is the end and the name stays empty. In 1.5<TAB>4<TAB>intro, `rest` begins at the 4 and
        // `second` is 1.
        const auto second = rest.find('\t');
        const auto start = time_field(line.text.substr(0, tab), "o início", line.number, problems);
        const auto end = time_field(rest.substr(0, second), "o fim", line.number, problems);
        if (!start || !end) continue;
        ImportedClip clip{*start, *end, {}, {}, std::nullopt, line.number};
        if (second != std::string_view::npos)
            clip.name = std::string(trim_blanks(rest.substr(second + 1)));
        clips.push_back(std::move(clip));
    }
    return clips;
}

std::vector<ImportedClip> read_srt(std::string_view text, Problems& problems) {
    // No block is passed over and the text is kept as it stands, so tags such as <i> remain in the
    // clip.
    return read_cues(
        lines_of(text), 0, "00:00:01,000 --> 00:00:04,000", [](std::string_view) { return false; },
        [](std::string_view line) { return std::string(line); }, problems);
}

std::vector<ImportedClip> read_vtt(std::string_view text, Problems& problems) {
    const std::vector<TextLine> lines = lines_of(text);
    // The header runs from "WEBVTT" to the first blank line.
    std::size_t from = 0;
    while (from < lines.size() && is_blank(lines[from].text)) ++from;
    while (from < lines.size() && !is_blank(lines[from].text)) ++from;
    const auto not_a_cue = [](std::string_view first) {
        // The word must stand alone or be followed by a blank: "NOTE revisar" begins a comment,
        // while "NOTEBOOK" can be a cue's identifier. A line with an arrow is left to be read as
        // times, whatever word it begins with.
        for (const std::string_view word : {"NOTE", "STYLE", "REGION"}) {
            if (first.starts_with(word) &&
                (first.size() == word.size() || first[word.size()] == ' ' ||
                 first[word.size()] == '\t'))
                return !has_arrow(first);
        }
        return false;
    };
    return read_cues(lines, from, "00:01.000 --> 00:04.000", not_a_cue, plain_cue_text, problems);
}

}  // namespace marloft::audio::list_import
