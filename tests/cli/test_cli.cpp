// marloft-cli as a child process on generated recordings, with the system's ffmpeg: --help and
// the usage errors (exit 2, nothing written), a batch of three with one bad file (exit 1, a
// --json line each, a subfolder each, nothing of the bad one), the joined file with its chapters
// and lists, the same clips as the service for the same settings, subtitles through the local
// stand-in of the transcription service (the same cues as the service's), a truncated file's
// warning, and Ctrl+C mid-export (exit 130, only whole files).
#include <gtest/gtest.h>
#ifdef __linux__
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/job.h"
#include "util/json_text.h"
#include "util/json_values.h"
#include "util/launcher.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "util/utf8_path.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

// Both parent_path() calls are needed: from build/tests/runner the first drops the file name and
// the second the tests folder. MARLOFT_CLI_PROGRAM, a name fixed at compile time, is then looked
// up beside that folder.
fs::path program() {
    // The build folder mirrors the application folder; the tests live one folder below.
    return util::executable_file().parent_path().parent_path() / MARLOFT_CLI_PROGRAM;
}

// Takes args by value because the program's own path is inserted in front as argv[0]; callers pass
// only what a user would type after the program name. The child inherits this process's
// environment, which is how the ScopedEnv variables of the later tests reach it.
util::CapturedRun cli(std::vector<std::string> args) {
    args.insert(args.begin(), util::path_utf8(program()));
    return util::run_captured(args);
}

// Turns --json output into one value per input file, in printed order. Empty lines are skipped
// since they are not JSON, so size() can be compared with the number of files given.
std::vector<Json> json_lines(const std::string& out) {
    std::vector<Json> lines;
    for (const auto& line : util::split_lines(out))
        if (!line.empty()) lines.push_back(util::parse_json(line));
    return lines;
}

// A missing folder gives an empty set instead of an exception, so the interrupt test can poll the
// output folder before the program has created it. The listing is not recursive but does include
// subfolder names. Being a set, the result compares equal whatever order the file system lists
// entries in.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(util::path_utf8(e.path().filename()));
    return names;
}

TEST(Cli, HelpInPortuguese) {
    // Only the first list spells out its type; the compiler takes the element type of the whole
    // range from it, so it must stay if the rows are reordered.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"cortar", "--help"}, {"-h"}}) {
        // "cortar --help" gives neither a file nor --saida, yet must succeed: the request for help
        // wins over the checks for required arguments.
        const auto r = cli(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(r.out.starts_with("marloft-cli: corta gravações em trechos")) << r.out;
        for (const char* word : {"cortar ARQUIVO... --saida PASTA", "legendar", "--lista",
                                 "--juntar", "--json", "--silencioso", "MARLOFT_GROQ_KEY",
                                 "Saída: 0 tudo feito; 1 algum arquivo falhou; 2 uso errado"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
        // Help that was asked for is a result and goes to standard output alone, unlike the hint
        // after a usage error, which goes to standard error.
        EXPECT_EQ(r.err, "");
    }
}

TEST(Cli, BadUsageExitsWithTwoAndWritesNothing) {
    const TempDir dir;
    const std::string out = util::path_utf8(dir / "saida");
    const std::string in = util::path_utf8(route_service().speech);
    // Both spellings of an option appear here, "--margem 3" style and "--margem=3". That row's
    // message says 3.0, so the value was read as a number and refused for its range, not for its
    // form. In "csv,srt" only the bad item is named, and "2,5" is refused outright instead of
    // being read as 2.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "falta o comando (cortar ou legendar)"},
        {{"recortar", in}, "comando desconhecido: \"recortar\" (use cortar ou legendar)"},
        {{"cortar", in, "--saida", out, "--velocidade", "2"},
         "opção desconhecida para cortar: --velocidade"},
        {{"legendar", in, "--saida", out, "--juntar"},
         "opção desconhecida para legendar: --juntar"},
        {{"cortar", in}, "falta --saida PASTA"},
        {{"cortar", "--saida", out}, "nenhum arquivo de áudio foi dado"},
        {{"cortar", in, "--saida"}, "--saida precisa de um valor"},
        {{"cortar", in, "--saida", out, "--alvo", "2,5"},
         "--alvo: \"2,5\" não é um número (use um ponto decimal: 2.5)"},
        {{"cortar", in, "--saida", out, "--modo", "silencio"},
         "--modo: \"silencio\" não é um modo (use pausas, fixo ou transcricao)"},
        {{"cortar", in, "--saida", out, "--margem=3"}, "valor inválido para --margem: 3.0"},
        {{"cortar", in, "--saida", out, "--lista", "csv,srt"},
         "--lista: \"srt\" não é uma lista (use csv|rotulos|cue|capitulos|json)"},
        {{"cortar", in, "--saida", out, "--formato", "exe"},
         "--formato: \"exe\" não é um formato de áudio (use mp3, wav, ogg, opus, aac, m4a, flac "
         "ou aiff)"},
        {{"cortar", in, "--saida", out, "--legenda", "srt"},
         "--legenda precisa de --modo transcricao: só a transcrição dá o texto dos trechos"},
        {{"cortar", in, "--saida", out, "--alvo", "5", "--alvo", "6"},
         "--alvo foi dada mais de uma vez"},
        {{"cortar", in, "--saida", out, "--json=sim"}, "--json não leva valor"},
        {{"cortar", in, "--saida", out, "--prefixo", "../fora"},
         "--prefixo: \"../fora\" não serve de nome de arquivo"},
        {{"cortar", in, "--saida", out, "--juntar", "--nome-unido", "a/b"},
         "--nome-unido: \"a/b\" não serve de nome de arquivo"},
        {{"cortar", in, "--saida", out, "--nome-unido", "x"}, "--nome-unido só vale com --juntar"},
        {{"legendar", in, "--saida", out, "--formato", "txt"},
         "--formato: \"txt\" não é um formato de legenda (use srt ou vtt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, 2);
        // The whole of standard error is compared, so a case must report exactly one fault
        // followed by the hint; a second message or a stray log line fails the test.
        EXPECT_EQ(r.err, native_line_breaks(std::string("marloft-cli: ") + c.message +
                                            "\nUse marloft-cli --help para ver as opções.\n"));
        EXPECT_EQ(r.out, "");
    }
    // All cases share the one output folder, so this single check after the loop covers every one
    // of them: if any run had created it before its arguments were accepted, it would still be
    // here.
    EXPECT_FALSE(fs::exists(dir / "saida"));
}

TEST(Cli, ABatchWithOneBadFileExitsWithOneAndKeepsTheOthers) {
    const TempDir dir;
    // Sound of 3 s and 2.5 s around a 1 s pause: the file lasts 6.5 s, but the two clips add up to
    // 5.5 s because the pause belongs to neither. The expectations on duracao and clips below
    // follow from these numbers.
    make_audio_file(dir / "um.wav", {{3000, true}, {1000, false}, {2500, true}});
    write_file(dir / "estragado.mp3", "isto não é áudio");
    make_audio_file(dir / "tres.mp3", {{2000, true}, {1000, false}, {2000, true}});
    const fs::path out = dir / "saida";
    // The bad file stands in the middle on purpose of order: the third line can only be right if
    // the run goes on after a failure and reports files in the order given.
    const auto r =
        cli({"cortar", util::path_utf8(dir / "um.wav"), util::path_utf8(dir / "estragado.mp3"),
             util::path_utf8(dir / "tres.mp3"), "--saida", util::path_utf8(out), "--alvo", "1",
             "--min", "0.5", "--max", "5", "--limiar", "-35", "--formato", "wav", "--json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;

    EXPECT_EQ(lines[0]["entrada"], util::path_utf8(dir / "um.wav"));
    EXPECT_EQ(lines[0]["ok"], true);
    // With nothing to warn about, the key is left out altogether, not written as null or an empty
    // text.
    EXPECT_FALSE(lines[0].contains("aviso"));
    EXPECT_EQ(lines[0]["pasta"], util::path_utf8(out / "um"));
    EXPECT_EQ(lines[0]["trechos"], 2);
    EXPECT_NEAR(lines[0]["duracao"].get<double>(), 6.5, 0.001);
    ASSERT_EQ(lines[0]["clips"].size(), 2u);
    EXPECT_NEAR(lines[0]["clips"][0]["duration"].get<double>(), 3.0, 0.01);
    EXPECT_NEAR(lines[0]["clips"][1]["duration"].get<double>(), 2.5, 0.01);
    EXPECT_EQ(lines[0]["clips"][1]["arquivo"], util::path_utf8(out / "um" / "trecho_002.wav"));
    EXPECT_EQ(files_in(out / "um"), (std::set<std::string>{"trecho_001.wav", "trecho_002.wav"}));
    // Measures the files on disk, not the reported numbers. One range serves both clips: 2.75 ±
    // 0.26 runs from 2.49 to 3.01, which takes in 2.5 and 3.0 with 0.01 to spare.
    for (const auto& written : lines[0]["arquivos"])
        EXPECT_NEAR(probe(util::utf8_path(written.get<std::string>())).duration, 2.75, 0.26);

    // The bad file says why in its line and on stderr, and leaves no folder at all.
    EXPECT_EQ(lines[1]["ok"], false);
    // A failed file keeps the keys of a successful one, with a count of zero and an empty list, so
    // a reader of the lines can use them without first looking at ok.
    EXPECT_EQ(lines[1]["trechos"], 0);
    EXPECT_EQ(lines[1]["arquivos"], Json::array());
    const std::string why = lines[1]["error"].get<std::string>();
    EXPECT_FALSE(why.empty());
    EXPECT_NE(r.err.find("marloft-cli: " + util::path_utf8(dir / "estragado.mp3") + ": " + why),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out / "estragado"));

    EXPECT_EQ(lines[2]["ok"], true);
    EXPECT_EQ(files_in(out / "tres"), (std::set<std::string>{"trecho_001.wav", "trecho_002.wav"}));
    // With several inputs the output folder holds just one subfolder per file that succeeded,
    // named after the input without its extension, and nothing loose beside them.
    EXPECT_EQ(files_in(out), (std::set<std::string>{"um", "tres"}));
}

TEST(Cli, MissingFileAloneFailsAndOneFileWritesIntoTheFolderItself) {
    const TempDir dir;
    // Names beyond ASCII, which reach the program in UTF-16 on Windows, whatever its code page.
    const fs::path nothing = dir.path() / util::utf8_path("nada ç 音.mp3");
    const fs::path out = dir.path() / util::utf8_path("saída 音");
    const auto missing =
        cli({"cortar", util::path_utf8(nothing), "--saida", util::path_utf8(out), "--silencioso"});
    // A file that does not exist counts as a failed file (1), not as wrong usage (2), even when it
    // is the only one given.
    EXPECT_EQ(missing.exit_code, 1);
    // --silencioso does not hide the error: standard output stays empty while the message still
    // goes to standard error.
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              native_line_breaks("marloft-cli: " + util::path_utf8(nothing) +
                                 ": arquivo não encontrado: " + util::path_utf8(nothing) + "\n"));
    EXPECT_FALSE(fs::exists(out));

    // Uses the same output folder as the failed run above, which must not have created it. With a
    // single input the clips go straight into that folder, without the subfolder a batch gets. No
    // --formato is given, so the .mp3 names also pin the default format.
    const auto one =
        cli({"cortar", util::path_utf8(route_service().speech), "--saida", util::path_utf8(out),
             "--modo", "fixo", "--alvo", "4", "--prefixo", "bloco"});
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(one.out, native_line_breaks("speech.wav: 3 trechos, 3 arquivos gravados em " +
                                          util::path_utf8(out) + "\n"));
    EXPECT_EQ(files_in(out),
              (std::set<std::string>{"bloco_001.mp3", "bloco_002.mp3", "bloco_003.mp3"}));
}

// The joined MP3 with a chapter a clip, and every list beside it.
TEST(Cli, JoinedWithChaptersAndLists) {
    const TempDir dir;
    const fs::path out = dir / "saida";
    // --lista may be repeated and may also hold several names split by commas; the values add up,
    // giving csv, cue and capitulos. That differs from --alvo, which is refused when given twice.
    const auto r = cli({"cortar",    util::path_utf8(route_service().speech),
                        "--saida",   util::path_utf8(out),
                        "--alvo",    "1",
                        "--min",     "0.5",
                        "--max",     "5",
                        "--limiar",  "-35",
                        "--juntar",  "--nome-unido",
                        "Tudo",      "--bitrate",
                        "64k",       "--lista",
                        "csv,cue",   "--lista",
                        "capitulos", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    // The order is fixed: the joined file first, then the lists as they were asked for. The cue
    // sheet takes the joined file's name, the other two the input's name. No separate clip is
    // listed.
    EXPECT_EQ(lines[0]["arquivos"], Json::array({util::path_utf8(out / "Tudo.mp3"),
                                                 util::path_utf8(out / "speech_trechos.csv"),
                                                 util::path_utf8(out / "Tudo.cue"),
                                                 util::path_utf8(out / "speech_capitulos.txt")}));
    const auto chapters = probe_chapters(out / "Tudo.mp3");
    ASSERT_EQ(chapters.size(), 3u);
    // Chapters start where the clips before them end, so the expected starts are the running sums
    // 0, 3.0 and 5.5. The pauses cut out between clips take no time in the joined file.
    const double lengths[] = {3.0, 2.5, 2.0};
    double at = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chapters[i].title, "trecho_00" + std::to_string(i + 1));
        EXPECT_NEAR(chapters[i].start, at, 0.002);
        at += lengths[i];
    }
    // Times are in whole seconds, rounded down: the third chapter starts at 5.5 s and is written
    // 00:05.
    EXPECT_EQ(read_file(out / "speech_capitulos.txt"),
              native_line_breaks("00:00 trecho_001\n00:03 trecho_002\n00:05 trecho_003\n"));
    EXPECT_NE(read_file(out / "Tudo.cue").find("FILE \"Tudo.mp3\" MP3"), std::string::npos);
}

// The same settings give the same clips through the service and through the command line, to
// the last digit of their times.
TEST(Cli, SameClipsAsTheService) {
    const TempDir dir;
    const std::string speech = util::path_utf8(route_service().speech);
    // The two halves of a row must say the same thing, so a changed setting has to be changed in
    // both. In the second row "auto" is matched by leaving --limiar out, which ties the command
    // line's default level to the service's automatic one.
    const struct {
        const char* cfg;
        std::vector<std::string> args;
    } cases[] = {
        {R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 5, "silence_thresh": -35})",
         {"--alvo", "1", "--min", "0.5", "--max", "5", "--limiar", "-35"}},
        {R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 5, "silence_thresh": "auto",
             "padding": 0.3})",
         {"--alvo", "1", "--min", "0.5", "--max", "5", "--margem", "0.3"}},
        {R"({"mode": "fixed", "target_duration": 2.5})", {"--modo", "fixo", "--alvo", "2.5"}},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg);
        const Json service =
            json_of(upload(read_file(route_service().speech), "speech.wav", c.cfg));
        // The counter gives every case a fresh output folder, so no run meets the files of the one
        // before.
        std::vector<std::string> args = {
            "cortar", speech,      "--saida", util::path_utf8(dir / std::to_string(k++)),
            "--json", "--formato", "wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = cli(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 1u);
        const Json& mine = lines[0]["clips"];
        ASSERT_EQ(mine.size(), service["clips"].size()) << r.out;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            // Compared without a tolerance: both sides must reach the same number and print it the
            // same way. A rounding step added on one side only would show up here.
            EXPECT_EQ(mine[i]["start"], service["clips"][i]["start"]) << i;
            EXPECT_EQ(mine[i]["end"], service["clips"][i]["end"]) << i;
        }
    }
}

TEST(Cli, SubtitlesThroughTheTranscriptionService) {
    const TempDir dir;
    route_service().groq->set_reply(
        200, R"({"segments": [{"start": 0.0, "end": 3.0, "text": " Bom dia."},
                {"start": 4.0, "end": 6.5, "text": "Hoje falamos de áudio."}]})");
    // Both variables are set in the test's own process for the child to inherit, so these objects
    // must live until cli() has returned.
    const ScopedEnv url("MARLOFT_GROQ_URL", route_service().groq->base_url());
    const ScopedEnv key("MARLOFT_GROQ_KEY", "gsk_da_variavel");
    const std::size_t before = route_service().groq->requests().size();
    const auto r = cli({"legendar", util::path_utf8(route_service().speech), "--saida",
                        util::path_utf8(dir / "legendas"), "--formato", "vtt", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto requests = route_service().groq->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer gsk_da_variavel");
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["arquivos"],
              Json::array({util::path_utf8(dir / "legendas" / "speech_legenda.vtt")}));
    // The two segments become one cue from 0 to 6.5 s despite the 1 s gap between them. The joined
    // text has 31 characters, and the space before "Bom" is dropped.
    EXPECT_EQ(read_file(dir / "legendas" / "speech_legenda.vtt"),
              native_line_breaks("WEBVTT\n\n00:00:00.000 --> 00:00:06.500\n"
                                 "Bom dia. Hoje falamos de áudio.\n"));
}

// legendar's cues are the subtitle route's for the page's reading limits, to the last digit of
// their times: a segment past the maximum (10 s) divided at a silence of the file, the gap kept.
TEST(Cli, SubtitlesHaveTheServicesCues) {
    const TempDir dir;
    set_legacy_key("gsk_legado");
    // One reply serves both runs, the service's and then the program's, so any difference in the
    // cues comes from how they are built and not from the transcription.
    route_service().groq->set_reply(200, R"({"segments": [{"start": 0.0, "end": 12.0,
                 "text": "um dois três quatro cinco seis sete oito nove dez onze doze"}]})");
    const Json service = json_of(upload(
        read_file(route_service().speech), "speech.wav",
        R"({"chars_per_line": 42, "lines_per_cue": 2, "chars_per_second": 20})", "/api/legenda"));
    const Json& expected = service["cues"];
    // Makes sure the 12 s segment really was divided. With a single cue the comparison below would
    // say nothing about where the cuts fall.
    ASSERT_GE(expected.size(), 2u) << util::json_text(service);

    const ScopedEnv url("MARLOFT_GROQ_URL", route_service().groq->base_url());
    const ScopedEnv key("MARLOFT_GROQ_KEY", "gsk_da_variavel");
    // No reading limits are passed, so the program's defaults have to give the same cues as the
    // 42, 2 and 20 sent to the service above.
    const auto r = cli({"legendar", util::path_utf8(route_service().speech), "--saida",
                        util::path_utf8(dir / "legendas"), "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    const Json& mine = lines[0]["clips"];
    ASSERT_EQ(mine.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i]["start"], expected[i]["start"]) << i;
        EXPECT_EQ(mine[i]["end"], expected[i]["end"]) << i;
        EXPECT_LE(mine[i]["end"].get<double>() - mine[i]["start"].get<double>(), 10.0) << i;
    }
}

// A file whose header states more audio than it holds is cut as read, and the run says so.
TEST(Cli, ATruncatedFileIsCutWithAWarning) {
    const TempDir dir;
    make_audio_file(dir / "inteiro.mp3", {{10000, true}});
    const std::string bytes = read_file(dir / "inteiro.mp3");
    // Keeps the first three tenths of the bytes, about 3 s of the 10 s, with the header that still
    // states the full length. Multiplying before dividing matters in integers: 3 / 10 alone would
    // be 0.
    write_file(dir / "cortado.mp3", bytes.substr(0, bytes.size() * 3 / 10));
    const auto r = cli({"cortar", util::path_utf8(dir / "cortado.mp3"), "--saida",
                        util::path_utf8(dir / "saida"), "--modo", "fixo", "--alvo", "2",
                        "--formato", "wav", "--json"});
    // An incomplete input is a warning, not a failure: the exit code stays 0 and the roughly 3 s
    // that could be read give two clips at a target of 2 s.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["trechos"], 2) << r.out;
    // The empty default turns a missing warning into an ordinary failed expectation, with the
    // program's output printed.
    const std::string warning = lines[0].value("aviso", "");
    EXPECT_TRUE(
        warning.starts_with("O arquivo parece incompleto: o cabeçalho dele indica 0:10 de "
                            "áudio, mas só foi possível ler 0:03."))
        << r.out;
    // Standard error is a text stream: a line ends in CR LF on Windows.
#ifdef _WIN32
    const std::string eol = "\r\n";
#else
    const std::string eol = "\n";
#endif
    EXPECT_EQ(r.err, "marloft-cli: " + util::path_utf8(dir / "cortado.mp3") + ": " + warning + eol);
}

#ifdef __linux__
// The processes whose parent is `parent`, with their names as /proc gives them.
std::vector<std::pair<int, std::string>> children_of(int parent) {
    std::vector<std::pair<int, std::string>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Process folders in /proc are named by number alone; entries such as "self" or "meminfo"
        // are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        // A process may end between the listing and this read. It is then simply no longer a
        // child, so the failure is skipped.
        try {
            stat = read_file(entry.path() / "stat");
        } catch (...) {
            continue;
        }
        // The stat line reads "412 (sleep) S 400 ...", and the name may itself hold spaces or
        // parentheses. Taking the first "(" and the last ")" keeps such a name whole, and the
        // fields after it start two characters past the closing one.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        // A process in state Z has ended and only waits to be collected by its parent, so it does
        // not count as running. The interrupt test relies on this to see that the program is gone.
        if (ppid == parent && state != 'Z')
            out.emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
    }
    return out;
}

// Polls every 20 ms until the condition holds or the limit passes. The condition is tried before
// the clock is read, so it runs at least once, and since it may run many times it must reset
// whatever it collects.
template <typename F>
bool within(std::chrono::seconds limit, F condition) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Ctrl+C while clips are being encoded: the first encoder finishes its file, the others hang
// as on a stuck disk until the interrupt ends them. The folder keeps the one whole file and no
// temp file, and the run says it was interrupted.
TEST(Cli, InterruptMidExportLeavesOnlyWholeFiles) {
    // Set up first: the service's own tools would take the place of the ones set below.
    const fs::path speech = route_service().speech;
    const TempDir dir;
    const auto ffmpeg = util::find_on_path("ffmpeg");
    ASSERT_TRUE(ffmpeg);
    const fs::path tools = dir / "tools";
    // mkdir either creates the folder or fails, so among encoders started together exactly one
    // wins and goes on to the real ffmpeg. Calls without -b:a pass straight through. exec replaces
    // the shell, so a stuck encoder is itself a process named sleep and a direct child of the
    // program, where children_of can find it.
    write_script(tools / "ffmpeg",
                 "for a in \"$@\"; do\n  if [ \"$a\" = -b:a ]; then\n"
                 "    mkdir " +
                     shell_quote(util::path_utf8(dir / "first")) +
                     " 2>/dev/null || exec sleep 120\n  fi\ndone\nexec " + shell_quote(*ffmpeg) +
                     " \"$@\"\n");
    const fs::path out = dir / "saida";
    const ScopedEnv tool("MARLOFT_FFMPEG", util::path_utf8(tools / "ffmpeg"));

    util::Job job;
    util::CapturedRun run;
    std::atomic<bool> done{false};
    // util::run blocks until the child ends, so it gets a thread of its own while this one watches
    // and sends the signal. Both write to or read run, which is why nothing here touches it before
    // the join.
    std::thread running([&] {
        const util::JobScope scope(&job);
        util::ChildProcess child;
        child.argv = {util::path_utf8(program()),
                      "cortar",
                      util::path_utf8(route_service().speech),
                      "--saida",
                      util::path_utf8(out),
                      "--alvo",
                      "1",
                      "--min",
                      "0.5",
                      "--max",
                      "5",
                      "--limiar",
                      "-35",
                      "--json"};
        child.on_stdout = [&](std::string_view s) { run.out.append(s); };
        child.on_stderr = [&](std::string_view s) { run.err.append(s); };
        // An exception leaving a thread's function would end the whole test program, so it is kept
        // as exit code -1 with its text in err.
        try {
            run.exit_code = util::run(child);
        } catch (const std::exception& e) {
            run.exit_code = -1;
            run.err += e.what();
        }
        done = true;
    });
    int program_pid = 0;
    std::vector<int> sleeping;
    const bool hung = within(60s, [&] {
        for (const auto& [pid, name] : children_of(::getpid()))
            if (name == "marloft-cli") program_pid = pid;
        if (!program_pid) return false;
        // Emptied at every poll; otherwise encoders seen last time would be counted again and the
        // size would pass 2.
        sleeping.clear();
        for (const auto& [pid, name] : children_of(program_pid))
            if (name == "sleep") sleeping.push_back(pid);
        // Waits for the exact moment wanted: of the three clips, one is finished under its final
        // name and the other two encoders hang.
        return sleeping.size() == 2 && files_in(out).count("trecho_001.mp3") +
                                               files_in(out).count("trecho_002.mp3") +
                                               files_in(out).count("trecho_003.mp3") ==
                                           1;
    });
    // The check matters because kill with pid 0 signals the caller's whole process group, this
    // test included. The signal goes to the program alone, whereas a terminal's Ctrl+C reaches its
    // children too, so the program has to end the encoders itself.
    if (program_pid) ::kill(program_pid, SIGINT);
    const bool ended =
        within(30s, [&] { return running.joinable() && !children_of(::getpid()).size(); });
    // Must come before the join, which could otherwise wait on a program that never ends. The
    // assertions come after it because a failed ASSERT returns at once, and destroying a thread
    // not yet joined would abort the process.
    if (!ended) job.cancel();
    running.join();
    ASSERT_TRUE(hung) << run.err;
    ASSERT_TRUE(ended);
    // 130 is the shell's convention for a run ended by Ctrl+C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(run.exit_code, 130) << run.err;
    EXPECT_NE(run.err.find("marloft-cli: interrompido; ficaram só os arquivos gravados inteiros."),
              std::string::npos)
        << run.err;
    for (const int pid : sleeping)
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/exe"));

    const auto names = files_in(out);
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    const fs::path whole = out / *names.begin();
    // Whichever clip it is, it is all of that clip (MP3 frames pad the end).
    const double lengths[] = {3.0, 2.5, 2.0};
    // "trecho_00" has nine characters, so this reads the last digit of the number:
    // "trecho_002.mp3" gives '2', and lengths[1] is 2.5. The range check below keeps an odd name
    // from indexing outside the array.
    const char digit = names.begin()->at(std::string("trecho_00").size());
    ASSERT_TRUE(digit >= '1' && digit <= '3') << *names.begin();
    EXPECT_NEAR(probe(whole).duration, lengths[digit - '1'], 0.08);
    const auto lines = json_lines(run.out);
    // An interrupted run still reports its file: not ok, marked as cancelled, and listing just the
    // clip that was finished, so a caller knows what it may keep.
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["cancelado"], true);
    EXPECT_EQ(lines[0]["arquivos"], Json::array({util::path_utf8(whole)}));
}
#endif

}  // namespace
}  // namespace marloft::testing
