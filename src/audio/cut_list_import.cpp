// Reading a cut list: the text's encoding, which form it is, and the checks every form shares.
// See cut_list_import.h; the readers of each form are in cut_list_readers.h.
#include "audio/cut_list_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "audio/clip_limits.h"
#include "audio/cut_list_readers.h"
#include "util/ascii.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace marloft::audio {
namespace {

using list_import::Problems;
using list_import::trim_blanks;

// An end may lie this far past the audio's end: the list's times are rounded to the millisecond,
// and the edit route brings such an end back to the audio's.
constexpr double kEndTolerance = 0.001;
// The most digits of whole seconds (or hours) a time may have: 10 digits are three centuries.
constexpr std::size_t kMaxWholeDigits = 10;

std::string seconds_text(double s) {
    return util::format_general6(s) + " s";
}

// An empty text is not all digits. The callers lean on that to turn away a missing part, as in
// ":30", "1:" or "5.", and a sign fails here too.
bool all_digits(std::string_view t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The line of the byte at `offset`.
std::size_t line_at(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

std::string extension_of(std::string_view file_name) {
    // Only what follows the last dot counts, in lower case: "lista.v2.CSV" gives "csv". A name
    // without a dot, or ending in one, gives an empty extension, which matches none of the forms.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return util::ascii_lower(file_name.substr(dot + 1));
}

bool starts_with_word(std::string_view line, std::string_view word) {
    // The word must be the whole line or be followed by a blank, so "FILENAME" does not count as
    // "FILE".
    return line.starts_with(word) &&
           (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t');
}

// "00:00 Nome" or "1:02:03 Nome": a line of video chapters.
bool is_chapter_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view clock = line.substr(0, space);
    int parts = 0;
    while (true) {
        const auto colon = clock.find(':');
        // At the last part `colon` is npos and substr takes all that is left, so that part is
        // checked too before the loop ends.
        if (!all_digits(clock.substr(0, colon))) return false;
        ++parts;
        if (colon == std::string_view::npos) break;
        clock.remove_prefix(colon + 1);
    }
    // A lone number before the space, as in "12 Nome", is one part and no clock. The values are
    // not limited here: this only recognises the form in order to refuse it.
    return parts == 2 || parts == 3;
}

// The end of both refusals below; it starts with a space because each puts its own subject before
// it.
const char* const kJoinedOnly =
    " dá os lugares dos trechos no arquivo unido, não na gravação, e não volta a ser uma lista "
    "de trechos. Importe a lista em CSV, em rótulos, em legenda (SRT ou WebVTT) ou em JSON.";

// The form of `text`, from its first lines; the file's extension decides only what they leave
// open. Refuses a form that cannot be read back, and a text of no form.
ImportForm form_of(std::string_view text, std::string_view file_name, Problems& problems) {
    // The first two lines that are not blank, found without splitting the whole text.
    std::string_view first, second;
    std::size_t first_line = 0;
    std::size_t number = 1, at = 0;
    // Stops at the second line with content, so a large file is not read to its end here. Either
    // view stays empty when the text has no such line.
    while (at < text.size() && second.empty()) {
        const auto end = std::min(text.find_first_of("\r\n", at), text.size());
        const std::string_view t = trim_blanks(text.substr(at, end - at));
        if (!t.empty() && first.empty()) {
            first = t;
            first_line = number;
        } else if (!t.empty()) {
            second = t;
        }
        // Steps over "\r\n" as one break. On a last line without a break, `end` is the text's size
        // and `at` passes it, which ends the loop.
        at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++number;
    }
    const std::string ext = extension_of(file_name);
    if (first.empty()) {
        problems.add(0, "o arquivo está vazio: não há trechos para importar.");
        problems.refuse();
    }
    // The order of these tests matters: what the content says comes before the extension, and
    // marks that are hard to mistake come before looser ones such as a tab.
    if (first.starts_with("WEBVTT")) return ImportForm::vtt;
    if (first.starts_with('{') || first.starts_with('[')) return ImportForm::json;
    // A subtitle starts with its cue number and then the times, or straight with the times when
    // the number was left out.
    if (first.find("-->") != std::string_view::npos ||
        (all_digits(first) && second.find("-->") != std::string_view::npos))
        return ImportForm::srt;
    if (list_import::is_csv_header(first)) return ImportForm::csv;
    // "TITLE" alone could open other texts, so it counts only with "FILE" on the next line that
    // has content.
    if (ext == "cue" || starts_with_word(first, "FILE") || starts_with_word(first, "REM") ||
        starts_with_word(first, "PERFORMER") || starts_with_word(first, "TRACK") ||
        (starts_with_word(first, "TITLE") && starts_with_word(second, "FILE"))) {
        problems.add(0, std::string("uma folha CUE") + kJoinedOnly);
        problems.refuse();
    }
    if (is_chapter_line(first)) {
        problems.add(0, std::string("uma lista de capítulos") + kJoinedOnly);
        problems.refuse();
    }
    // Both lines were trimmed, so a tab counts only between two fields, not at the edges. The
    // second line is looked at as well because the first may have no tab.
    if (first.find('\t') != std::string_view::npos || second.find('\t') != std::string_view::npos)
        return ImportForm::labels;
    // Reached only when the content matched nothing above: a ".csv" file holding tabbed labels has
    // already been taken as labels.
    if (ext == "csv") {
        problems.add(first_line,
                     "a primeira linha deve ser o cabeçalho das colunas, como "
                     "inicio,fim,duracao,nome,texto (ao menos inicio e fim).");
        problems.refuse();
    }
    problems.add(0,
                 "o arquivo não parece uma lista de trechos: a lista é um CSV com o cabeçalho "
                 "inicio,fim,..., uma faixa de rótulos (início<TAB>fim<TAB>rótulo), uma legenda "
                 "SRT ou WebVTT, ou o JSON de uma lista ou de um projeto.");
    // No form is returned on this path: refuse() leaves by an exception.
    problems.refuse();
}

// Milliseconds of a time, truncated, as the edit route counts them; in doubles, so that no time
// of a list can overflow.
double whole_ms(double seconds) {
    // Two times inside one millisecond come out equal: 1.2341 and 1.2349 both give 1234, so
    // check_clips reports such a clip as lasting nothing.
    return std::floor(seconds * 1000.0);
}

// Adds what it finds to `problems` and leaves the refusal to the caller, except for too many
// clips. Sorts `clips` in place by start.
void check_clips(std::vector<ImportedClip>& clips, std::optional<double> audio_end,
                 Problems& problems) {
    // Stops at once, so that a huge list is neither sorted nor reported clip by clip.
    if (clips.size() > kMaxClips) {
        problems.add(0, "a lista tem " + std::to_string(clips.size()) + " trechos, e o limite é " +
                            std::to_string(kMaxClips) + ".");
        problems.refuse();
    }
    for (const ImportedClip& c : clips) {
        // The chain gives a clip at most one problem in this loop, the most basic first. Without a
        // known audio end the last test is skipped.
        if (c.start < 0)
            problems.add(c.line, "o início é negativo (" + seconds_text(c.start) + ").");
        else if (whole_ms(c.end) < whole_ms(c.start))
            problems.add(c.line, "o fim vem antes do início (início " + seconds_text(c.start) +
                                     ", fim " + seconds_text(c.end) + ").");
        else if (whole_ms(c.end) == whole_ms(c.start))
            problems.add(c.line, "o fim é igual ao início: o trecho não dura nada (" +
                                     seconds_text(c.start) + ").");
        else if (audio_end && c.end > *audio_end + kEndTolerance)
            problems.add(c.line, "o trecho termina em " + seconds_text(c.end) +
                                     ", depois do fim do áudio (" + seconds_text(*audio_end) +
                                     ").");
    }
    // Hand-made lists and label tracks need not be in time order; the clips of a session are.
    std::stable_sort(clips.begin(), clips.end(), [](const ImportedClip& a, const ImportedClip& b) {
        // Clips with the same start keep the order they had in the list, which the stable sort
        // ensures.
        return a.start < b.start;
    });
    // With the starts in order, comparing neighbours is enough to notice that a list overlaps: if
    // a later clip starts before this one ends, so does the very next one. Clips that only touch,
    // one ending at 5 and the next starting at 5, pass.
    for (std::size_t i = 1; i < clips.size(); ++i) {
        const ImportedClip& before = clips[i - 1];
        const ImportedClip& c = clips[i];
        if (c.start < before.end)
            problems.add(c.line, "o trecho começa em " + seconds_text(c.start) +
                                     ", antes do fim do trecho da linha " +
                                     std::to_string(before.line) + " (" + seconds_text(before.end) +
                                     "): os trechos não podem se sobrepor.");
    }
}

std::string problem_text(const std::vector<ListProblem>& problems, std::size_t more) {
    std::string out;
    for (const ListProblem& p : problems) {
        if (!out.empty()) out += "\n";
        if (p.line > 0) out += "linha " + std::to_string(p.line) + ": ";
        out += p.reason;
    }
    if (more > 0)
        out += "\n… e mais " + std::to_string(more) + (more == 1 ? " problema." : " problemas.");
    return out;
}

}  // namespace

// The base is initialised before the member, so problem_text reads `problems` while it is still
// full; only then is it moved into problems_.
ListRefused::ListRefused(std::vector<ListProblem> problems, std::size_t more)
    : std::runtime_error(problem_text(problems, more)), problems_(std::move(problems)) {}

const char* import_form_name(ImportForm form) {
    switch (form) {
        case ImportForm::csv:
            return "csv";
        case ImportForm::labels:
            return "rotulos";
        case ImportForm::srt:
            return "srt";
        case ImportForm::vtt:
            return "vtt";
        case ImportForm::json:
            break;
    }
    return "json";
}

// Reads the parts from the right: "1:02:03.5" is 3.5 + 2 * 60 + 1 * 3600 = 3723.5. Blanks are not
// skipped, so time_field trims them first. Anything that is not wholly a time gives nullopt.
std::optional<double> parse_list_time(std::string_view text) {
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    // Up to two clock parts before the seconds: [[h:]m:]s.
    std::vector<std::string_view> parts;
    while (true) {
        const auto colon = text.find(':');
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (parts.size() > 3) return std::nullopt;
    std::string_view seconds = parts.back();
    // A point or a comma may mark the decimals, one of them once: in "1.2.3" what follows the
    // first mark is not all digits. Digits are needed on both sides, so ".5" and "5." are refused.
    const auto mark = seconds.find_first_of(".,");
    const std::string_view whole = seconds.substr(0, mark);
    if (!all_digits(whole) || whole.size() > kMaxWholeDigits) return std::nullopt;
    if (mark != std::string_view::npos && !all_digits(seconds.substr(mark + 1)))
        return std::nullopt;
    std::string number(seconds);
    // from_chars takes only a point as the decimal mark, whatever the locale.
    if (mark != std::string_view::npos) number[mark] = '.';
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                           std::chars_format::fixed);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    double total = value;
    if (parts.size() > 1) {
        // A clock's seconds and minutes stay under 60 (minutes may run on when there are no hours).
        if (value >= 60) return std::nullopt;
        double scale = 60;
        // Starts at the part just before the seconds and goes left, with a scale of 60 for the
        // minutes and then 3600 for the hours.
        for (std::size_t i = parts.size() - 1; i-- > 0;) {
            const std::string_view p = parts[i];
            if (!all_digits(p) || p.size() > kMaxWholeDigits) return std::nullopt;
            double n = 0;
            // The result needs no check: the part is one to ten digits, which always parse.
            std::from_chars(p.data(), p.data() + p.size(), n, std::chars_format::fixed);
            // "90:00" is 5400 seconds, but "1:90:00" is refused.
            if (parts.size() == 3 && i == 1 && n >= 60) return std::nullopt;
            total += n * scale;
            scale *= 60;
        }
    }
    // The sign covers the whole clock: "-1:30" is -90. A negative time is returned, not refused,
    // so that check_clips can report a negative start with its line.
    return negative ? -total : total;
}

ImportedList read_cut_list(std::string_view text, std::string_view file_name,
                           std::optional<double> audio_end) {
    // Gathers the problems of the reading and of the checks alike. Those that make further reading
    // pointless refuse at once; the others wait for the end.
    Problems problems;
    if (text.size() > kMaxListBytes) {
        problems.add(0, "o arquivo tem mais de " + std::to_string(kMaxListBytes >> 20) +
                            " MiB, grande demais para uma lista de trechos.");
        problems.refuse();
    }
    // Looked for before the UTF-8 check, which would otherwise refuse such a file with a less
    // useful message.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        problems.add(0, "o arquivo está em UTF-16; salve-o como UTF-8 e importe de novo.");
        problems.refuse();
    }
    // Left in place, the mark would hide the start of the first line from form_of, and "WEBVTT" or
    // "{" would not be recognised.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!util::is_valid_utf8(text)) {
        // Walks whole sequences up to the first that is not valid, so that the message can name
        // its line.
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t n = util::utf8_sequence_length(text, at);
            if (n == 0) break;
            at += n;
        }
        problems.add(line_at(text, at),
                     "o texto não está em UTF-8; salve o arquivo como UTF-8 e importe de novo.");
        problems.refuse();
    }
    ImportedList list;
    list.form = form_of(text, file_name, problems);
    switch (list.form) {
        case ImportForm::csv:
            list.clips = list_import::read_csv(text, problems);
            break;
        case ImportForm::labels:
            list.clips = list_import::read_labels(text, problems);
            break;
        case ImportForm::srt:
            list.clips = list_import::read_srt(text, problems);
            break;
        case ImportForm::vtt:
            list.clips = list_import::read_vtt(text, problems);
            break;
        case ImportForm::json:
            list.clips = list_import::read_json(text, problems);
            break;
    }
    // The lines that did read are checked too, so that one refusal names every bad line.
    if (list.clips.empty() && !problems.any()) {
        // A list left empty because its lines failed to read does not come here: it is refused
        // below with the problems of those lines.
        problems.add(0, "a lista não tem nenhum trecho.");
        problems.refuse();
    }
    check_clips(list.clips, audio_end, problems);
    if (problems.any()) problems.refuse();
    return list;
}

namespace list_import {

void Problems::add(std::size_t line, std::string reason) {
    // Past the limit problems are only counted, so a file with countless bad lines does not fill
    // the memory with messages.
    if (kept_.size() < kMaxKeptProblems)
        kept_.push_back({line, std::move(reason)});
    else
        ++more_;
}

// Always throws, and moves the kept problems into the exception, so the object is finished after
// it.
void Problems::refuse() {
    // Reading finds some problems and the checks after it others: told in the file's order.
    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const ListProblem& a, const ListProblem& b) { return a.line < b.line; });
    std::size_t more = more_;
    if (kept_.size() > kMaxListProblems) {
        more += kept_.size() - kMaxListProblems;
        kept_.resize(kMaxListProblems);
    }
    throw ListRefused(std::move(kept_), more);
}

// Blank lines are kept as entries, so the numbers match the file. A break at the very end adds no
// empty line: "a\n" gives one entry, while "a\r\rb" gives three.
std::vector<TextLine> lines_of(std::string_view text) {
    std::vector<TextLine> out;
    std::size_t number = 1, at = 0;
    while (at < text.size()) {
        const auto end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            out.push_back({number, text.substr(at)});
            break;
        }
        out.push_back({number, text.substr(at, end - at)});
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        ++number;
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Reports its own failure, so nullopt means that the problem is already in `problems`. `what`
// opens or completes the message, as the name of the field.
std::optional<double> time_field(std::string_view field, const char* what, std::size_t line,
                                 Problems& problems) {
    const std::string_view t = trim_blanks(field);
    if (t.empty()) {
        problems.add(line, std::string("falta ") + what + ".");
        return std::nullopt;
    }
    const auto value = parse_list_time(t);
    if (!value) {
        problems.add(line, std::string(what) + " não é um tempo: \"" + std::string(t) +
                               "\" (use segundos, como 12.5, ou um relógio, como 1:02:03.5).");
        return std::nullopt;
    }
    return value;
}

}  // namespace list_import
}  // namespace marloft::audio
