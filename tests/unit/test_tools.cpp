// Locating ffmpeg and ffprobe, and the duration probe, against fake executables in temp
// folders (the real tools are exercised in tests/audio).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/error.h"
#include "audio/tool_search.h"
#include "audio/tools.h"
#include "support/expect_throw.h"
#include "support/fake_tools.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/system_paths.h"

namespace fs = std::filesystem;
namespace a = marloft::audio;
namespace u = marloft::util;
using marloft::testing::FakeTools;
using marloft::testing::ScopedCwd;
using marloft::testing::ScopedEnv;
using marloft::testing::ScopedProgramArgument;
using marloft::testing::shell_quote;
using marloft::testing::TempDir;
using marloft::testing::write_file;
using marloft::testing::write_script;

namespace {

// Shared by the resolver, configuration and duration tests, so the same wording is expected
// whichever of the three calls meets the missing ffmpeg.
const char* const kMissing = "ffmpeg não encontrado. Coloque ffmpeg.exe na pasta do app.";

// The resolver returns paths with links resolved, and the temp folder may itself lie behind a
// link. Expected values are therefore built from the canonical root. The path must exist, or
// fs::canonical throws.
std::string real_path(const fs::path& p) {
    return fs::canonical(p).string();
}

// Parent folders are made first, so a test can name a nested file directly.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    write_file(p, "");
}

// Everything that could find a real ffmpeg is pointed at an empty folder, so that each test
// sees only what it puts in place. The test program's own folder (candidates 4 and 6) holds no
// ffmpeg.exe.
struct IsolatedTools {
    // Must stay the first member: the PATH initialiser below calls tmp.path(), and members are
    // initialised in declaration order. It is also destroyed last, after the guards that refer to
    // it.
    TempDir tmp;
    ScopedEnv marloft{"MARLOFT_FFMPEG", std::nullopt};
    ScopedEnv binary{"FFMPEG_BINARY", std::nullopt};
    ScopedEnv path{"PATH", (tmp.path() / "empty-path").string()};
    ScopedProgramArgument argv0{""};
    // The body runs after the member initialisers, so PATH names this folder for a moment before
    // it exists. Nothing searches in between.
    IsolatedTools() { fs::create_directories(tmp.path() / "empty-path"); }
};

}  // namespace

TEST(ToolSearch, CommandSearchTakesFirstExecutableFile) {
    TempDir tmp;
    const auto d = [&](const char* n) { return (tmp.path() / n).string(); };
    touch(tmp.path() / "plain" / "ffmpeg");  // not executable
    fs::create_directories(tmp.path() / "folder" / "ffmpeg");
    write_script(tmp.path() / "one" / "ffmpeg", "");
    write_script(tmp.path() / "two" / "ffmpeg", "");
    fs::create_directories(tmp.path() / "none");

    // In the second case both early entries hold something called ffmpeg, a file without execute
    // permission and a folder, and both are passed over for "two". In the third, the empty entries
    // are skipped and the slash after "one" is not doubled in the result.
    struct Case {
        std::string search_path;
        std::optional<std::string> expected;
    } cases[] = {
        {d("none") + ":" + d("one") + ":" + d("two"), d("one") + "/ffmpeg"},
        {d("plain") + ":" + d("folder") + ":" + d("two"), d("two") + "/ffmpeg"},
        {"::" + d("one") + "/:", d("one") + "/ffmpeg"},
        {d("none") + ":" + d("plain"), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u::find_on_search_path("ffmpeg", c.search_path), c.expected) << c.search_path;
}

TEST(ToolSearch, EmptySearchPathEntryIsNotTheCurrentFolder) {
    TempDir tmp;
    // An executable in the current folder is the bait: a search that read an empty entry as
    // "here", as POSIX shells do, would find it.
    write_script(tmp.path() / "ffmpeg", "");
    // Declared after tmp, so it is destroyed before the folder it points into.
    ScopedCwd cwd(tmp.path());
    EXPECT_EQ(u::find_on_search_path("ffmpeg", ":"), std::nullopt);
    // Naming the current folder explicitly does work, and the result stays relative, joined to the
    // entry as it was written.
    EXPECT_EQ(u::find_on_search_path("ffmpeg", "."), std::optional<std::string>("./ffmpeg"));
}

TEST(ToolSearch, SixCandidatesInOrder) {
    TempDir tmp;
    const std::string root = real_path(tmp.path());
    // Only bin is created. The exe and app folders do not exist and still yield candidates, so
    // building the list does not depend on the files being there; first_existing_file does that
    // check.
    fs::create_directories(tmp.path() / "bin");
    a::FfmpegSearchInputs in;
    in.marloft_ffmpeg = "/from/marloft_ffmpeg";
    in.ffmpeg_binary = "/from/ffmpeg_binary";
    in.program_argument = root + "/bin/marloft";
    in.executable_path = root + "/exe/marloft";
    in.ffmpeg_on_path = "/usr/bin/ffmpeg";
    in.application_dir = root + "/app";

    // For the two program paths the last component is replaced, so <root>/bin/marloft gives
    // <root>/bin/ffmpeg.exe. The application folder is already a folder, so the name is appended.
    // The two variables and the search path result pass through unchanged.
    const std::vector<std::optional<std::string>> expected = {
        "/from/marloft_ffmpeg",   "/from/ffmpeg_binary", root + "/bin/ffmpeg.exe",
        root + "/exe/ffmpeg.exe", "/usr/bin/ffmpeg",     root + "/app/ffmpeg.exe",
    };
    EXPECT_EQ(a::ffmpeg_candidates(in), expected);

    // Missing inputs give absent candidates in the same places.
    const std::vector<std::optional<std::string>> none(6, std::nullopt);
    EXPECT_EQ(a::ffmpeg_candidates(a::FfmpegSearchInputs{}), none);
}

TEST(ToolSearch, ProgramArgumentIsMadeAbsoluteWithLinksResolved) {
    TempDir tmp;
    const std::string root = real_path(tmp.path());
    fs::create_directories(tmp.path() / "real");
    touch(tmp.path() / "real" / "marloft");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "linked-folder");
    fs::create_directories(tmp.path() / "shortcut");
    // The link must be followed before the folder is taken: shortcut/marloft leads to real/marloft
    // and so to real/ffmpeg.exe. Taking the folder first would give shortcut/ffmpeg.exe.
    fs::create_symlink(tmp.path() / "real" / "marloft", tmp.path() / "shortcut" / "marloft");
    // Has to be executable, because the search path lookup for a bare name skips plain files.
    write_script(tmp.path() / "on-path" / "marloft-app", "");
    ScopedCwd cwd(tmp.path());
    ScopedEnv path("PATH", root + "/on-path");

    struct Case {
        std::string argument;
        std::optional<std::string> expected;
    } cases[] = {
        {"real/marloft", root + "/real/ffmpeg.exe"},             // relative to the current folder
        {"./linked-folder/marloft", root + "/real/ffmpeg.exe"},  // linked folder resolved
        {"shortcut/marloft", root + "/real/ffmpeg.exe"},         // linked program resolved
        {"missing/marloft", root + "/missing/ffmpeg.exe"},       // need not exist
        {"marloft-app", root + "/on-path/ffmpeg.exe"},           // bare name: the search path
        {"marloft", std::nullopt},  // bare name found nowhere: not the current folder
    };
    for (const auto& c : cases) {
        a::FfmpegSearchInputs in;
        in.program_argument = c.argument;
        // Index 2 is the third candidate, the one derived from the program argument. The other
        // inputs are left unset.
        EXPECT_EQ(a::ffmpeg_candidates(in).at(2), c.expected) << c.argument;
    }
}

TEST(ToolSearch, FirstExistingRegularFileWinsUnchanged) {
    TempDir tmp;
    const auto p = [&](const char* n) { return (tmp.path() / n).string(); };
    touch(tmp.path() / "file");
    touch(tmp.path() / "other");
    fs::create_directories(tmp.path() / "folder");
    fs::create_symlink(tmp.path() / "file", tmp.path() / "link");
    // The link itself exists but its target does not, so it must count as missing.
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");

    // Five entries are rejected before the link: absent, empty, a folder, a missing path and a
    // dangling link. The link is followed to test for a regular file, yet the answer is the link's
    // own path, not its target.
    EXPECT_EQ(a::first_existing_file({std::nullopt, "", p("folder"), p("missing"), p("dangling"),
                                      p("link"), p("other")}),
              std::optional<std::string>(p("link")));
    // The position in the list decides, not the order of creation or of names.
    EXPECT_EQ(a::first_existing_file({p("folder"), p("other"), p("file")}),
              std::optional<std::string>(p("other")));
    EXPECT_EQ(a::first_existing_file({std::nullopt, "", p("missing")}), std::nullopt);
}

TEST(ToolSearch, ToolPathArgumentNeverReadsAsOptionOrProtocol) {
    // "./" is added when the path starts with '-' or has a colon before its first slash. So
    // "http:x/y.mp3" is prefixed, while "sub/a:b.mp3" is not, since the slash comes first. A lone
    // "-" would mean a standard stream to ffmpeg. An empty path stays empty instead of turning
    // into the current folder.
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"/tmp/a b/ção.mp3", "/tmp/a b/ção.mp3"},
        {"/tmp/-x.mp3", "/tmp/-x.mp3"},
        {"/tmp/http:x.mp3", "/tmp/http:x.mp3"},
        {"audio.mp3", "audio.mp3"},
        {"sub/-x.mp3", "sub/-x.mp3"},
        {"sub/a:b.mp3", "sub/a:b.mp3"},
        {"-x.mp3", "./-x.mp3"},
        {"-", "./-"},
        {"concat:a.mp3|b.mp3", "./concat:a.mp3|b.mp3"},
        {"http:x/y.mp3", "./http:x/y.mp3"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(a::tool_path_argument(c.path), c.expected) << c.path;
}

TEST(ResolverFfmpeg, EnvironmentCandidates) {
    IsolatedTools iso;
    const auto p = [&](const char* n) { return (iso.tmp.path() / n).string(); };
    // These names are neither ffmpeg nor ffmpeg.exe, and the files are not executable: a path
    // given by variable only has to be an existing regular file.
    touch(iso.tmp.path() / "a" / "ffmpeg-a");
    touch(iso.tmp.path() / "b" / "ffmpeg-b");
    const std::string A = p("a/ffmpeg-a"), B = p("b/ffmpeg-b");

    struct Case {
        std::optional<std::string> marloft, binary;
        std::string expected;
    } cases[] = {
        {"", B, B},              // empty: skipped
        {p("a"), B, B},          // a folder: skipped
        {p("a/missing"), B, B},  // no such file: skipped
        {std::nullopt, B, B},    // unset
        {A, B, A},               // both exist: the first wins
        {A, std::nullopt, A},
    };
    for (const auto& c : cases) {
        // Both guards live for one iteration, on top of those in iso, so a case does not leak into
        // the next.
        ScopedEnv m("MARLOFT_FFMPEG", c.marloft);
        ScopedEnv b("FFMPEG_BINARY", c.binary);
        EXPECT_EQ(a::_resolver_ffmpeg(), c.expected) << c.marloft.value_or("(unset)");
    }
}

TEST(ResolverFfmpeg, FolderOfProgramArgumentThenSearchPath) {
    IsolatedTools iso;
    const std::string root = real_path(iso.tmp.path());
    // The search path is asked for "ffmpeg", while the program's folder is asked for "ffmpeg.exe";
    // each fixture uses the name its own lookup expects.
    write_script(iso.tmp.path() / "path" / "ffmpeg", "");
    touch(iso.tmp.path() / "prog" / "ffmpeg.exe");
    ScopedEnv path("PATH", root + "/path");

    // The program argument is still empty here, so its candidate is absent and the search path
    // answers.
    EXPECT_EQ(a::_resolver_ffmpeg(), root + "/path/ffmpeg");
    {
        // Only the folder matters: prog/marloft itself is not created. Its ffmpeg.exe comes ahead
        // of the one on the search path, which is still set.
        ScopedProgramArgument argv0(root + "/prog/marloft");
        EXPECT_EQ(a::_resolver_ffmpeg(), root + "/prog/ffmpeg.exe");
    }
    {
        // The same environment variable empty does not stop the search.
        ScopedEnv m("MARLOFT_FFMPEG", "");
        EXPECT_EQ(a::_resolver_ffmpeg(), root + "/path/ffmpeg");
    }
}

TEST(ResolverFfmpeg, NothingFoundGivesTheMessage) {
    IsolatedTools iso;
    ScopedEnv m("MARLOFT_FFMPEG", (iso.tmp.path() / "ffmpeg.exe").string());
    EXPECT_THROW_MSG(a::_resolver_ffmpeg(), a::AudioError, kMissing);
    // Found at the next call once it appears: nothing is cached.
    touch(iso.tmp.path() / "ffmpeg.exe");
    EXPECT_EQ(a::_resolver_ffmpeg(), (iso.tmp.path() / "ffmpeg.exe").string());
    // The reverse holds as well: a path found a moment ago is not returned once its file is gone.
    fs::remove(iso.tmp.path() / "ffmpeg.exe");
    EXPECT_THROW_MSG(a::_resolver_ffmpeg(), a::AudioError, kMissing);
}

TEST(ConfigurarFfmpeg, ProberOnSearchPathWinsOverTheOneBesideFfmpeg) {
    IsolatedTools iso;
    const std::string root = real_path(iso.tmp.path());
    const std::string ffmpeg = root + "/app/ffmpeg.exe";
    touch(ffmpeg);
    touch(root + "/app/ffprobe.exe");
    write_script(root + "/path/ffprobe", "");
    ScopedEnv m("MARLOFT_FFMPEG", ffmpeg);

    {
        // The inner PATH lasts for this block. When it ends, PATH is the empty folder again, which
        // sets up the second half of the test.
        ScopedEnv path("PATH", root + "/path");
        EXPECT_EQ(a::_configurar_ffmpeg(), ffmpeg);
        EXPECT_EQ(a::converter_path(), ffmpeg);
        EXPECT_EQ(a::prober_path(), root + "/path/ffprobe");
    }
    // With no ffprobe on the search path, the one beside ffmpeg is taken, and it replaces the
    // prober path stored by the first call.
    EXPECT_EQ(a::_configurar_ffmpeg(), ffmpeg);
    EXPECT_EQ(a::prober_path(), root + "/app/ffprobe.exe");
}

TEST(ConfigurarFfmpeg, NoProberKeepsTheEarlierOne) {
    IsolatedTools iso;
    const std::string root = real_path(iso.tmp.path());
    touch(root + "/app/ffmpeg.exe");
    ScopedEnv m("MARLOFT_FFMPEG", root + "/app/ffmpeg.exe");
    // Both paths are state that outlives a call, and other tests in the same process write to it,
    // so known values are set first. Afterwards only the converter has changed.
    a::set_converter_path("/earlier/ffmpeg");
    a::set_prober_path("/earlier/ffprobe");
    a::_configurar_ffmpeg();
    EXPECT_EQ(a::converter_path(), root + "/app/ffmpeg.exe");
    EXPECT_EQ(a::prober_path(), "/earlier/ffprobe");
}

TEST(ConfigurarFfmpeg, MissingFfmpegWritesNothing) {
    IsolatedTools iso;
    a::set_converter_path("/earlier/ffmpeg");
    a::set_prober_path("/earlier/ffprobe");
    // The search throws before either path is stored, so a failed call leaves the earlier pair
    // usable.
    EXPECT_THROW_MSG(a::_configurar_ffmpeg(), a::AudioError, kMissing);
    EXPECT_EQ(a::converter_path(), "/earlier/ffmpeg");
    EXPECT_EQ(a::prober_path(), "/earlier/ffprobe");
}

TEST(Duracao, RunsTheProberWithExactArguments) {
    FakeTools fake;
    // The leading space and the CRLF must be tolerated when the number is read.
    fake.ffprobe_does("printf ' 10.500000\\r\\n'");
    // Space, quotes and non-ASCII letters would be split or altered by careless quoting. The path
    // must reach the prober as one argument, byte for byte.
    const std::string file = fake.root + "/a b 'ção'.mp3";
    EXPECT_DOUBLE_EQ(a::_duracao(file), 10.5);
    EXPECT_EQ(fake.ffprobe_args(),
              (std::vector<std::string>{"-v", "error", "-show_entries", "format=duration", "-of",
                                        "default=noprint_wrappers=1:nokey=1", file}));
}

TEST(Duracao, ProberFailuresAreErrors) {
    // The quoted answer is trimmed: "N/A" with its newline is reported as N/A. The bytes \377\376
    // cannot occur in UTF-8, so the readable 1.5 after them does not help. Exit code 1 is an error
    // even though 3.0 was printed. A prober killed by signal 9 is reported as 128 + 9 = 137.
    struct Case {
        const char* answer;
        const char* message;
    } cases[] = {
        {"printf 'N/A\\n'", "O ffprobe não informou a duração do áudio (resposta: \"N/A\")."},
        {"printf ''", "O ffprobe não informou a duração do áudio (resposta: \"\")."},
        {"printf '\\377\\376 1.5'",
         "O ffprobe respondeu com texto inválido ao ler a duração do áudio."},
        {"printf '3.0\\n'; exit 1", "Falha ao ler a duração do áudio com ffprobe (código 1)."},
        {"kill -9 $$", "Falha ao ler a duração do áudio com ffprobe (código 137)."},
    };
    for (const auto& c : cases) {
        FakeTools fake;
        fake.ffprobe_does(c.answer);
        EXPECT_THROW_MSG(a::_duracao(fake.root + "/x.mp3"), a::AudioError, c.message);
    }
}

TEST(Duracao, StderrOfTheProberIsNotRead) {
    FakeTools fake;
    // If the two streams were merged, the 9.9 would come first and spoil the reading.
    fake.ffprobe_does("printf 'warning: 9.9\\n' >&2; printf '2.25\\n'");
    EXPECT_DOUBLE_EQ(a::_duracao(fake.root + "/x.mp3"), 2.25);
}

TEST(Duracao, NoProberEverFound) {
    IsolatedTools iso;
    touch(iso.tmp.path() / "ffmpeg.exe");
    ScopedEnv m("MARLOFT_FFMPEG", (iso.tmp.path() / "ffmpeg.exe").string());
    // Clears a prober path that another test may have left, which would otherwise be used as the
    // fallback. ffmpeg itself is found, so the error must name ffprobe.
    a::set_prober_path("");
    EXPECT_THROW_MSG(a::_duracao(iso.tmp.path() / "x.mp3"), a::AudioError,
                     "ffprobe não encontrado. Coloque ffprobe.exe na pasta do app.");
}

TEST(Duracao, EarlierProberIsUsedWhenNoneIsFoundNow) {
    FakeTools fake;
    fake.ffprobe_does("printf '4\\n'");
    // This call also stores the fake prober's path, which the second call relies on.
    EXPECT_DOUBLE_EQ(a::_duracao(fake.root + "/x.mp3"), 4.0);
    // Move ffmpeg elsewhere: no ffprobe.exe beside it, none on the search path.
    touch(fake.root + "/other/ffmpeg.exe");
    ScopedEnv m("MARLOFT_FFMPEG", fake.root + "/other/ffmpeg.exe");
    EXPECT_DOUBLE_EQ(a::_duracao(fake.root + "/x.mp3"), 4.0);
    EXPECT_EQ(a::prober_path(), fake.ffprobe);
}

TEST(Duracao, MissingFfmpegStopsBeforeTheProber) {
    FakeTools fake;
    fake.ffprobe_does("printf '4\\n'");
    ScopedEnv m("MARLOFT_FFMPEG", std::nullopt);
    EXPECT_THROW_MSG(a::_duracao(fake.root + "/x.mp3"), a::AudioError, kMissing);
    // No recorded arguments means that the prober was not started at all.
    EXPECT_EQ(fake.ffprobe_args(), std::nullopt);
}

TEST(Duracao, ProberThatCannotStart) {
    FakeTools fake;
    fake.ffprobe_does("printf '4\\n'");
    // A file that exists but is not executable.
    fs::permissions(fake.ffprobe, fs::perms::owner_read | fs::perms::owner_write);
    // Written out by hand because the end of the message varies with the system; only its fixed
    // beginning is compared. Without ADD_FAILURE a call that did not throw would pass unnoticed.
    try {
        a::_duracao(fake.root + "/x.mp3");
        ADD_FAILURE() << "expected an error";
    } catch (const a::AudioError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Não foi possível executar o ffprobe: ", 0), 0u)
            << e.what();
    }
}
