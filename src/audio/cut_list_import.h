// Reading a cut list back into clips: the CSV and label forms that cut_lists.h writes (and files
// of the same shape made by hand or by other programs), SubRip and WebVTT cues, and the JSON of
// a list or of a project. A file is read whole or refused whole, each bad line named with its
// number and why, so that nothing of a bad file is ever half applied. The CUE sheet and the
// chapters place the clips in the joined file, not in the recording, and are refused with that
// reason. Pure functions; any thread. Numbers are read without the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marloft::audio {

// ---- limits ----
// A list of 20,000 clips with a paragraph of text each stays under a few megabytes; the bound
// keeps a file chosen by mistake (a recording, a video) from being read into memory whole.
inline constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;
// A file with more bad lines than this is refused with the first ones and a count of the rest:
// a file of another kind would otherwise give a message as long as itself.
inline constexpr std::size_t kMaxListProblems = 10;

enum class ImportForm { csv, labels, srt, vtt, json };

// "csv", "rotulos", "srt", "vtt", "json".
const char* import_form_name(ImportForm form);

struct ImportedClip {
    double start = 0;
    double end = 0;
    std::string name;
    std::string text;
    std::optional<bool> checked;  // a project's tick, where the file has one
    std::size_t line = 0;         // where the clip begins in the file, counted from 1
};

struct ImportedList {
    ImportForm form = ImportForm::csv;
    std::vector<ImportedClip> clips;  // in time order
};

// Why a line, or the whole file (line 0), cannot be read.
struct ListProblem {
    std::size_t line = 0;
    std::string reason;
};

// The refusal of a file: what() says each problem as "linha 12: o fim vem antes do início"
// (the reason alone for the whole file), one a line, and how many more there are past
// kMaxListProblems.
class ListRefused : public std::runtime_error {
  public:
    ListRefused(std::vector<ListProblem> problems, std::size_t more);
    const std::vector<ListProblem>& problems() const { return problems_; }

  private:
    std::vector<ListProblem> problems_;
};

// The clips of the list in `text`. The form is read from the text itself; `file_name` decides
// only a text that could be more than one (a CSV without its header line, an empty file).
// `audio_end`: the length of the audio the clips are for, when known; a clip that ends past it
// is refused. Clips are put in time order; two that overlap are refused with both their lines.
// Throws ListRefused.
ImportedList read_cut_list(std::string_view text, std::string_view file_name,
                           std::optional<double> audio_end);

// A time as a list holds it: seconds ("12.5", or "12,5" with a decimal comma), or a clock
// ("1:02.5", "1:02:03,25"); an optional minus sign. nullopt for anything else (exponents,
// thousands separators, "inf"). White space around it is the caller's to remove.
std::optional<double> parse_list_time(std::string_view text);

}  // namespace marloft::audio
