// Inside the cut list import (cut_list_import.h): one reader per form, each turning the text of
// a list into clips with their lines, and the collector of the problems they find. The readers
// only read; the checks that every form shares (times in order, inside the audio) are the
// import's. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/cut_list_import.h"

namespace marloft::audio::list_import {

// The problems of one file: the first kMaxListProblems in the file's order told, the rest
// counted. Past kMaxKeptProblems they are only counted, so that a long file of another kind
// costs no memory for them.
inline constexpr std::size_t kMaxKeptProblems = 1000;
class Problems {
  public:
    void add(std::size_t line, std::string reason);
    bool any() const { return !kept_.empty(); }
    // Throws ListRefused with what was found.
    [[noreturn]] void refuse();

  private:
    std::vector<ListProblem> kept_;
    std::size_t more_ = 0;
};

// A line of the text without its line break (LF, CR LF or a lone CR), numbered from 1.
struct TextLine {
    std::size_t number;
    std::string_view text;
};
std::vector<TextLine> lines_of(std::string_view text);

// Space and tab off both ends.
std::string_view trim_blanks(std::string_view text);

// A time field of a line, read with parse_list_time; adds "<what> não é um tempo: ..." and
// gives nullopt when it is not one.
std::optional<double> time_field(std::string_view field, const char* what, std::size_t line,
                                 Problems& problems);

// The readers. `text` is valid UTF-8 without a byte order mark. Each adds what it cannot read
// to `problems` and goes on, so that one refusal names every bad line it can.
std::vector<ImportedClip> read_csv(std::string_view text, Problems& problems);
std::vector<ImportedClip> read_labels(std::string_view text, Problems& problems);
std::vector<ImportedClip> read_srt(std::string_view text, Problems& problems);
std::vector<ImportedClip> read_vtt(std::string_view text, Problems& problems);
std::vector<ImportedClip> read_json(std::string_view text, Problems& problems);

// Whether `line` is a CSV header that names a start and an end column, with any of the
// separators the CSV reader takes.
bool is_csv_header(std::string_view line);

}  // namespace marloft::audio::list_import
