// Where things are on Windows: the command search with ';' and PATHEXT, the environment as
// UTF-8, the path text that replies show.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"

namespace fs = std::filesystem;
namespace u = marloft::util;
using marloft::testing::ScopedEnv;
using marloft::testing::TempDir;
using marloft::testing::write_file;

// Runs the path helpers against real folders and environment variables, passing text as UTF-8 and
// converting it to a native path at the file system. The command search tries each folder with
// each extension in turn, and reports nothing when no program matches. The remaining tests cover
// the current folder, variables with non-Latin text, and the form in which paths are shown.
TEST(SystemPathsWindows, CommandSearchUsesSemicolonsAndPathext) {
    TempDir tmp;
    // Converts through UTF-8 in both directions, so the accented and Chinese folder name does not
    // depend on the system's code page.
    const auto d = [&](const char* n) { return u::path_utf8(tmp.path() / u::utf8_path(n)); };
    for (const char* folder : {"none", "exe", "com", "açú 中", "bat"})
        fs::create_directories(u::utf8_path(d(folder)));
    write_file(tmp.path() / "exe" / "ffmpeg.exe", "");
    write_file(tmp.path() / "com" / "ffmpeg.com", "");
    write_file(u::utf8_path(d("açú 中")) / "ffmpeg.exe", "");
    write_file(tmp.path() / "bat" / "ffmpeg", "");  // no extension: not a program
    // The extension is added as spelled here, hence "ffmpeg.EXE" in the results although the file
    // on disk is "ffmpeg.exe". A name that already ends in ".exe" is found as it is.
    ScopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");

    struct Case {
        std::string name, search_path;
        std::optional<std::string> expected;
    } cases[] = {
        {"ffmpeg", d("none") + ";" + d("exe"), d("exe") + "\\ffmpeg.EXE"},
        {"ffmpeg", d("com") + ";" + d("exe"), d("com") + "\\ffmpeg.COM"},
        {"ffmpeg", ";;\"" + d("exe") + "\";", d("exe") + "\\ffmpeg.EXE"},
        {"ffmpeg", d("açú 中"), d("açú 中") + "\\ffmpeg.EXE"},
        {"ffmpeg.exe", d("exe"), d("exe") + "\\ffmpeg.exe"},
        {"ffmpeg", d("bat") + ";" + d("none"), std::nullopt},
        {"ffmpeg", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = u::find_on_search_path(c.name, c.search_path);
        // Windows names are not case-sensitive: the file found is what matters.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.search_path;
        if (found) {
            EXPECT_TRUE(fs::equivalent(u::utf8_path(*found), u::utf8_path(*c.expected)));
        }
    }
}

TEST(SystemPathsWindows, TheCurrentFolderIsNotSearched) {
    TempDir tmp;
    write_file(tmp.path() / "ffmpeg.exe", "");
    marloft::testing::ScopedCwd cwd(tmp.path());
    // Both entries of ";" are empty, and neither may stand for the current folder, where a
    // matching program does lie.
    EXPECT_EQ(u::find_on_search_path("ffmpeg", ";"), std::nullopt);
}

TEST(SystemPathsWindows, EnvironmentRoundTripsAsUtf8) {
    const std::string value = "C:\\Música\\中文\\ffmpeg.exe";
    {
        ScopedEnv env("MARLOFT_TEST_VALUE", value);
        EXPECT_EQ(u::environment_variable("MARLOFT_TEST_VALUE"), value);
    }
    // A variable that is not set gives no value rather than an empty text.
    EXPECT_EQ(u::environment_variable("MARLOFT_TEST_VALUE"), std::nullopt);
}

TEST(SystemPathsWindows, PathTextIsNormalisedWithBackslashes) {
    // Doubled separators, "." parts and a trailing separator go, but ".." stays, because dropping
    // it together with the folder before it could name another place when that folder is a link.
    // "C:\" keeps its backslash: "C:" alone means the current folder of that drive.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"C:/Users/ana//Música/./exports/", "C:\\Users\\ana\\Música\\exports"},
        {"C:\\a\\..\\b", "C:\\a\\..\\b"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x"},
        {"relative/folder", "relative\\folder"},
        {"C:\\", "C:\\"},
        {".", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(u::normalized_path_text(u::utf8_path(c.in)), c.out);
}
