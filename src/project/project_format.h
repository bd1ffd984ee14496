// The project format: one JSON object per audio file, holding what the user made of it (the
// clips with their names and ticks, the settings, the export choices, the edited cues, the undo
// steps). The page writes the document; the program checks its envelope here (an object, a
// known version, the audio file's identity, the sizes) and keeps the rest as it came, byte for
// byte. README.md ("Projects") lists the members. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/json_values.h"

namespace marloft::project {

// ---- limits ----
// The one version this program reads and writes ("versao").
inline constexpr int FORMAT_VERSION = 1;
// An hour of speech cut into 20,000 clips with names, texts and the undo steps is a few
// megabytes; four times more leaves room for long texts, and bounds what one request may make
// the program read and hold.
inline constexpr std::size_t kMaxProjectBytes = 16 * 1024 * 1024;
// The same bound on nesting as every JSON the service reads.
inline constexpr int kMaxProjectDepth = util::kMaxJsonDepth;
// The page keeps this many undo steps; the clips and cues, as many as one file may be cut into.
inline constexpr std::size_t kMaxUndoSteps = 100;
// The fingerprint of the audio file ("arquivo.impressao") also names the project's file, so it
// is a token: letters, digits, '-' and '_'. Sixteen or more leave no room for a device name of
// Windows (CON, NUL, COM1...), and a hash written in hexadecimal fits in 64.
inline constexpr std::size_t kMinFingerprint = 16;
inline constexpr std::size_t kMaxFingerprint = 64;

// The file-name extension of a project saved where the user chose.
inline constexpr std::string_view PROJECT_EXTENSION = ".marloft";

// A text that is not a project this program can keep: what() says why, in Portuguese, as the
// end of a sentence the caller begins ("Projeto não salvo: ...").
class Refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a list of projects shows of one, read from its envelope.
struct Summary {
    std::string fingerprint;          // arquivo.impressao
    std::string name;                 // arquivo.nome
    std::optional<std::string> path;  // arquivo.caminho (the window's)
    std::uint64_t size = 0;           // arquivo.tamanho, bytes
    double modified = 0;              // arquivo.modificado, ms since 1970
    std::optional<double> duration;   // arquivo.duracao, seconds
    std::size_t clips = 0;            // entries of "trechos"
    std::size_t named = 0;            // of them, those whose "nome" is not blank
    std::size_t cues = 0;             // entries of "legendas" (the subtitle tab's edited cues)
    double changed = 0;               // alterado, ms since 1970
};

// Checks `text` as a project and reads its envelope. Throws Refused when it is larger than
// kMaxProjectBytes, not JSON, not UTF-8, nested deeper than kMaxProjectDepth, not an object, of
// another version than FORMAT_VERSION, without the audio file's identity, or with more entries
// than the limits allow. A byte order mark is refused too: the text is stored and passed on as
// it is, inside other JSON.
Summary read_project(std::string_view text);

// Whether `id` can name a stored project: a fingerprint's form (kMinFingerprint to
// kMaxFingerprint characters from [A-Za-z0-9_-]).
bool valid_project_id(std::string_view id);

}  // namespace marloft::project
