// The command line's arguments. See arguments.h.
#include "cli/arguments.h"

#include <cmath>
#include <map>
#include <set>

#include "audio/audio_files.h"
#include "config/cut_settings_record.h"
#include "util/json_text.h"
#include "util/numbers.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "util/utf8_path.h"

namespace marloft::cli {
namespace {

using util::Json;

// The options that take a value, by command, and the settings key each one fills.
struct ValueOption {
    // Matched whole, dashes included, against the argument or the part of it before "=".
    const char* name;
    // The last branch of read_arguments indexes the settings with this pointer unchecked, so an
    // option with nullptr needs a branch of its own there.
    const char* key;  // of the settings record; nullptr for the others
};
// A new row with a key that takes a number works with no further code, because the last branch of
// read_arguments parses it and stores it in the cut settings. Text values and export settings need
// their own branch, as --formato, --bitrate, --fade and --prefixo have.
constexpr ValueOption kCutOptions[] = {
    {"--saida", nullptr},           {"--modo", "mode"},        {"--alvo", "target_duration"},
    {"--min", "min_duration"},      {"--max", "max_duration"}, {"--pausa", "min_pause"},
    {"--limiar", "silence_thresh"}, {"--margem", "padding"},   {"--idioma", "whisper_language"},
    {"--formato", "format"},        {"--bitrate", "bitrate"},  {"--fade", "fade"},
    {"--prefixo", "prefix"},        {"--nome-unido", nullptr}, {"--lista", nullptr},
    {"--legenda", nullptr},
};
// Two of these names also stand in the cut table with a settings key. Here they have none, as a
// subtitle run builds no settings record and keeps the values directly in Run.
constexpr ValueOption kSubtitleOptions[] = {
    {"--saida", nullptr},
    {"--formato", nullptr},
    {"--idioma", nullptr},
};
constexpr const char* kFlags[] = {"--juntar", "--json", "--silencioso"};

// The option that fills a settings key, for the messages of the settings reader, which name keys.
std::string with_option_names(std::string message) {
    for (const auto& o : kCutOptions) {
        if (!o.key) continue;
        // The quotes are part of the search, so only a key quoted whole is replaced:
        // "min_duration" in quotes becomes --min. The option names hold no quotes, so a
        // replacement cannot create a new match and the inner loop ends.
        const std::string quoted = std::string("\"") + o.key + "\"";
        for (std::size_t at; (at = message.find(quoted)) != std::string::npos;)
            message.replace(at, quoted.size(), o.name);
    }
    return message;
}

double number_of(const std::string& option, const std::string& value) {
    // The spaces around the value are dropped for parsing only; the message shows it as typed. An
    // infinity or a NaN is refused like text, so the settings readers receive finite numbers from
    // here.
    const auto n = util::parse_double(util::trim(value));
    if (!n || !std::isfinite(*n))
        throw UsageError(option + ": \"" + value +
                         "\" não é um número (use um ponto decimal: 2.5)");
    return *n;
}

// `value` is what the user chose and `file` the finished name built from it, such as
// "trecho_001.mp3". Separators are looked for in the first, while the system's own rules are asked
// about the second. The explicit length 3 keeps the NUL character in the searched set; without it
// the view would end before the NUL.
void check_file_name(const std::string& option, const std::string& value, const std::string& file) {
    if (value == "." || value == ".." ||
        value.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
        util::system_forbids_file_name(file))
        throw UsageError(option + ": \"" + value + "\" não serve de nome de arquivo");
}

// The pointer returned leads into a static table, so it stays valid; nullptr means that this
// command has no such option. The command must be known first, because --formato and --idioma mean
// different things to each.
const ValueOption* find_option(std::string_view name, Command command) {
    if (command == Command::cut) {
        for (const auto& o : kCutOptions)
            if (name == o.name) return &o;
    } else {
        for (const auto& o : kSubtitleOptions)
            if (name == o.name) return &o;
    }
    return nullptr;
}

bool is_flag(std::string_view name, Command command) {
    // Decided before the table, which lists --juntar too. For legendar it is then no flag,
    // find_option does not find it either, and the user is told that the option is unknown.
    if (name == "--juntar") return command == Command::cut;
    for (const char* f : kFlags)
        if (name == f) return true;
    return false;
}

// Compared byte for byte, with no trimming or change of case: "Pausas" is refused.
std::string mode_key(const std::string& value) {
    if (value == "pausas") return "silence";
    if (value == "fixo") return "fixed";
    if (value == "transcricao" || value == "transcrição") return "whisper";
    throw UsageError("--modo: \"" + value + "\" não é um modo (use pausas, fixo ou transcricao)");
}

}  // namespace

// The first argument picks the command, the loop gathers inputs and options in whatever order they
// come, and the checks that involve several options wait until the loop has ended. Wrong usage
// leaves as UsageError, so a caller never receives a half-filled Run.
Run read_arguments(const std::vector<std::string>& args) {
    Run run;
    if (args.empty()) throw UsageError("falta o comando (cortar ou legendar)");
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "ajuda") return run;
    if (first == "--versao" || first == "--version") {
        run.command = Command::version;
        return run;
    }
    if (first == "cortar")
        run.command = Command::cut;
    else if (first == "legendar")
        run.command = Command::subtitles;
    else
        throw UsageError("comando desconhecido: \"" + first + "\" (use cortar ou legendar)");

    // The record the routes read; the page leaves its threshold field empty by default, and
    // then asks for the level read from the recording.
    Json cfg = Json::object();
    // Export settings are gathered apart from the cut settings, since each record goes to its own
    // reader after the loop.
    Json output = Json::object();
    cfg["silence_thresh"] = "auto";
    std::set<std::string> seen;
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The test for an empty argument must come before arg[0]. An empty argument and a lone "-"
        // count as inputs, as does everything after "--", which lets a file name begin with a
        // dash.
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            run.inputs.push_back(util::utf8_path(arg));
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // The command was already set to cut or subtitles, so it is replaced here. Returning
            // at once skips the final checks: "cortar --help" needs neither a file nor a folder.
            run.command = Command::help;
            return run;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Only the first "=" splits: "--prefixo=a=b" gives the value "a=b". "--prefixo=" gives a
        // value that is present but empty, so the next argument is not taken in its place.
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Flags never reach `seen`, so repeating one is accepted and changes nothing.
        if (is_flag(name, run.command)) {
            if (value) throw UsageError(name + " não leva valor");
            if (name == "--juntar") run.join = true;
            if (name == "--json") run.json_lines = true;
            if (name == "--silencioso") run.quiet = true;
            continue;
        }
        const ValueOption* option = find_option(name, run.command);
        if (!option) throw UsageError("opção desconhecida para " + first + ": " + name);
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(name + " precisa de um valor");
            // The next argument is taken even when it begins with a dash, which is what makes
            // "--limiar -35" work. Advancing `i` keeps it from being read again as an input or an
            // option.
            value = args[++i];
        }
        // insert reports false for a name already there. --lista is tested first and never enters
        // the set, because it may be repeated.
        if (name != "--lista" && !seen.insert(name).second)
            throw UsageError(name + " foi dada mais de uma vez");

        if (name == "--saida") {
            if (value->empty()) throw UsageError("--saida precisa de uma pasta");
            run.folder = util::utf8_path(*value);
        } else if (name == "--nome-unido") {
            run.join_name = util::trim(*value);
        } else if (name == "--lista") {
            // Several forms, repeated or separated by commas.
            for (std::size_t from = 0; from <= value->size();) {
                // Without a further comma, find gives npos and min turns it into the end of the
                // value. For "csv,cue" the pieces are 0 to 3 and 4 to 7; `from` then becomes 8,
                // past the size of 7, and the loop stops. A trailing comma yields one last empty
                // form, which is looked up like the others.
                const std::size_t comma = std::min(value->find(',', from), value->size());
                const std::string form = util::trim(value->substr(from, comma - from));
                const auto parsed = audio::list_form(form);
                if (!parsed)
                    throw UsageError("--lista: \"" + form + "\" não é uma lista (use " +
                                     audio::kListFormNames + ")");
                // A form given twice is kept once, at its first position.
                if (std::find(run.lists.begin(), run.lists.end(), *parsed) == run.lists.end())
                    run.lists.push_back(*parsed);
                from = comma + 1;
            }
        } else if (name == "--legenda" ||
                   (name == "--formato" && run.command == Command::subtitles)) {
            // The value must match exactly, as it is not trimmed. This branch has to stand before
            // the one for the audio --formato, which would otherwise catch the subtitle format of
            // legendar.
            if (*value != "srt" && *value != "vtt")
                throw UsageError(name + ": \"" + *value + "\" não é um formato de legenda (use " +
                                 "srt ou vtt)");
            run.subtitle_format = *value;
        } else if (name == "--idioma" && run.command == Command::subtitles) {
            run.language = *value;
        } else if (name == "--modo") {
            cfg["mode"] = mode_key(*value);
        } else if (name == "--limiar") {
            // The setting holds either the text "auto" or a number, so the word is tested before
            // number_of, which would refuse it.
            if (util::trim(*value) == "auto")
                cfg["silence_thresh"] = "auto";
            else
                cfg["silence_thresh"] = number_of(name, *value);
        } else if (name == "--idioma") {
            cfg["whisper_language"] = *value;
        } else if (name == "--formato") {
            if (!audio::is_audio_format(*value))
                throw UsageError("--formato: \"" + *value + "\" não é um formato de áudio (use " +
                                 "mp3, wav, ogg, opus, aac, m4a, flac ou aiff)");
            output["format"] = *value;
        } else if (name == "--bitrate" || name == "--prefixo") {
            if (util::trim(*value).empty()) throw UsageError(name + " não pode ficar vazio");
            output[option->key] = util::trim(*value);
        } else if (name == "--fade") {
            output["fade"] = number_of(name, *value);
        } else {
            // What remains is --alvo, --min, --max, --pausa and --margem, each with a key and a
            // number: "--max 600" stores 600 under max_duration.
            cfg[option->key] = number_of(name, *value);
        }
    }

    if (run.inputs.empty()) throw UsageError("nenhum arquivo de áudio foi dado");
    if (run.folder.empty()) throw UsageError("falta --saida PASTA");
    if (run.command == Command::subtitles) {
        if (!run.subtitle_format) run.subtitle_format = "srt";
        // The cut and export settings are not read for subtitles and keep their initial values in
        // Run.
        return run;
    }
    try {
        run.cut = config::read_cut_settings(cfg);
        run.output = config::read_export_settings(output);
    } catch (const std::invalid_argument& e) {
        // The readers name settings keys, which the user never typed, so their messages are
        // reworded with option names. Exceptions of other types pass through unchanged.
        throw UsageError(with_option_names(e.what()));
    }
    // Only --legenda can have set the format at this point, as legendar has already returned. The
    // mode is known only after the settings have been read, default included.
    if (run.subtitle_format && run.cut.mode != audio::CutMode::transcription)
        throw UsageError(
            "--legenda precisa de --modo transcricao: só a transcrição dá o texto "
            "dos trechos");
    if (!run.join && !run.join_name.empty()) throw UsageError("--nome-unido só vale com --juntar");
    // The names become files inside the folder, and nowhere else.
    check_file_name("--prefixo", run.output.prefix,
                    run.output.prefix + "_001." + run.output.format);
    // A blank --nome-unido was trimmed to nothing and counts as not given. The extension comes
    // from the export settings, so this check must follow their reading.
    if (!run.join_name.empty())
        check_file_name("--nome-unido", run.join_name, run.join_name + "." + run.output.format);
    return run;
}

// The text is a fixed literal, valid for the whole run. Its defaults and option names are written
// by hand, so a change to the option tables or to the settings' defaults must be repeated here.
const char* help_text() {
    return R"(marloft-cli: corta gravações em trechos e faz legendas, sem janela.

Uso:
  marloft-cli cortar ARQUIVO... --saida PASTA [opções]
  marloft-cli legendar ARQUIVO... --saida PASTA [--formato srt|vtt] [--idioma pt]
  marloft-cli --help | --versao

cortar: corta cada arquivo em trechos e grava um arquivo por trecho (ou um só, com
--juntar) em PASTA. Com vários arquivos, cada um vai para uma subpasta de PASTA com o nome
do arquivo (entrevista.mp3 -> PASTA/entrevista/); com um só, direto em PASTA.
  --modo pausas|fixo|transcricao  como cortar (padrão: pausas)
  --alvo S        duração desejada de cada trecho, em segundos (padrão: 60)
  --min S         duração mínima (padrão: 4)
  --max S         duração máxima (padrão: 600)
  --pausa S       pausa mínima que separa trechos (padrão: 0.5)
  --limiar auto|dB  nível abaixo do qual há pausa: auto lê o nível da própria gravação
                  (padrão), um número em dB usa esse nível (-35)
  --margem S      alarga cada trecho até S segundos nas duas pontas (0 a 2; padrão: 0)
  --idioma XX     idioma da fala na transcrição (pt, en...; padrão: detectado)
  --formato mp3|wav  formato dos arquivos (também ogg, opus, aac, m4a, flac, aiff;
                  padrão: mp3)
  --bitrate 192k  qualidade do MP3 e dos outros formatos com perda (padrão: 192k)
  --fade MS       fade de entrada e de saída de cada trecho, em ms (padrão: 20)
  --prefixo NOME  nome dos arquivos: NOME_001.mp3, NOME_002.mp3... (padrão: trecho)
  --juntar        um só arquivo com os trechos em sequência (NOME_unido.mp3), com um
                  capítulo por trecho (MP3, M4A, Opus)
  --nome-unido N  nome do arquivo unido, sem a extensão
  --lista FORMAS  grava também a lista dos trechos: csv (ARQUIVO_trechos.csv), rotulos
                  (faixa de rótulos, ARQUIVO_rotulos.txt), cue (folha CUE do arquivo unido,
                  NOME_unido.cue), capitulos (marcas de tempo do arquivo unido para a
                  descrição de um vídeo, ARQUIVO_capitulos.txt), json (ARQUIVO_trechos.json);
                  várias separadas por vírgula ou repetindo --lista
  --legenda srt|vtt  grava a legenda dos trechos (ARQUIVO.srt); precisa de --modo transcricao

legendar: transcreve cada arquivo e grava a legenda em PASTA/ARQUIVO_legenda.srt (ou .vtt),
com até 42 caracteres por linha, 2 linhas por legenda e 20 caracteres por segundo.

A transcrição usa a chave guardada pelo Marloft, ou a variável MARLOFT_GROQ_KEY.

Para os dois comandos:
  --json          uma linha JSON por arquivo na saída padrão: o que foi gravado, quantos
                  trechos, as durações
  --silencioso    sem barra de progresso (num terminal há uma por arquivo, na saída de erros)

Cada arquivo é um trabalho à parte: um arquivo que falha não para os outros, e nada fica
gravado pela metade (um arquivo é posto no lugar só depois de gravado inteiro). Ctrl+C para
o trabalho e deixa só os arquivos já gravados inteiros.

Saída: 0 tudo feito; 1 algum arquivo falhou; 2 uso errado; 130 interrompido (Ctrl+C).
)";
}

}  // namespace marloft::cli
