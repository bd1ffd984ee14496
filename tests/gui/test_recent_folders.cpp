// Where the choosers open: the last folder of the same kind, else Music, else home.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "qt_app/path_text.h"
#include "qt_app/recent_folders.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace marloft::qt_app {
namespace {

namespace fs = std::filesystem;
using marloft::testing::ScopedEnv;
using marloft::testing::TempDir;

// Every row gets its own temporary home, settings file and chosen folder, so nothing remembered in
// one row can reach the next. The rows cover both fallbacks: to Music when no usable folder is
// remembered for the kind asked, and to home when Music is missing too.
TEST(RecentFolders, OpenTheLastFolderOfTheKindWhileItExistsElseMusicElseHome) {
    enum class Expect { remembered, music, home };
    struct Case {
        const char* what;
        bool music_exists;
        bool remember;            // an audio folder is remembered first
        bool remembered_removed;  // and then removed
        FolderKind asked;
        Expect expected;
    };
    const std::vector<Case> cases = {
        {"nothing remembered", true, false, false, FolderKind::audio, Expect::music},
        {"nothing remembered, no Music folder", false, false, false, FolderKind::audio,
         Expect::home},
        {"remembered", true, true, false, FolderKind::audio, Expect::remembered},
        {"remembered for another kind", true, true, false, FolderKind::export_folder,
         Expect::music},
        {"remembered, since removed", true, true, true, FolderKind::audio, Expect::music},
        {"remembered, since removed, no Music folder", false, true, true, FolderKind::audio,
         Expect::home},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path home = dir / "casa";
        const fs::path chosen = dir / "Aulas de março";
        fs::create_directories(home);
        fs::create_directory(chosen);
        if (c.music_exists) fs::create_directory(home / "Music");
        // Both variables point into the temporary folder for the length of the row, which keeps
        // the real home and configuration of whoever runs the test out of the answer.
        ScopedEnv home_env("HOME", home.string());
        ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").string());
        const QString settings = to_qstring(dir / "sub" / "Marloft.ini");

        // This object is gone at the end of the statement, and the check below builds another from
        // the same settings path, so the folder has to survive in the file and not just in memory.
        if (c.remember) RecentFolders(settings).remember(FolderKind::audio, to_qstring(chosen));
        // Removed only after it was remembered, so the settings still name a folder that no longer
        // exists.
        if (c.remembered_removed) fs::remove(chosen);
        const QString expected = c.expected == Expect::remembered ? to_qstring(chosen)
                                 : c.expected == Expect::music    ? to_qstring(home / "Music")
                                                                  : to_qstring(home);
        EXPECT_EQ(RecentFolders(settings).start_folder(c.asked), expected) << c.what;
    }
}

}  // namespace
}  // namespace marloft::qt_app
