// The run's own temp folder on Windows: earlier runs' folders are removed at start unless their
// run still holds its lock file open, and this run's goes at exit.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/private_temp.h"
#include "util/utf8_path.h"

namespace marloft::util {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempWindows, EarlierRunsGoAtStartUnlessRunningAndThisOneAtExit) {
    const testing::TempDir system;
    testing::ScopedEnv tmp("TMP", path_utf8(system.path()));
    testing::ScopedEnv temp("TEMP", path_utf8(system.path()));

    // Folders earlier runs left: one whose lock is gone with its run, one left with its lock
    // file, one whose run still holds the lock.
    const fs::path ended = system / "marloft-run-aaaaaaaaaaaa";
    const fs::path left_file = system / "marloft-run-bbbbbbbbbbbb";
    const fs::path running = system / "marloft-run-cccccccccccc";
    const fs::path unrelated = system / "marloft-other";
    for (const auto& d : {ended, left_file, running, unrelated}) {
        fs::create_directories(d);
        testing::write_file(d / "marloft_prev_x_0.wav", "RIFF");
    }
    testing::write_file(left_file / "lock", "");
    const HANDLE held =
        ::CreateFileW((running / "lock").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const fs::path mine = private_temp_dir();
    EXPECT_EQ(mine.parent_path(), system.path());
    EXPECT_EQ(private_temp_dir(), mine);

    remove_stale_temp_dirs();
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(left_file));
    EXPECT_TRUE(fs::exists(running / "marloft_prev_x_0.wav"));
    EXPECT_TRUE(fs::exists(unrelated / "marloft_prev_x_0.wav"));
    EXPECT_TRUE(fs::exists(mine)) << "a running process's own folder is never stale";

    testing::write_file(mine / "marloft_prev_t_1.wav", "RIFF");
    remove_private_temp_dir();
    EXPECT_FALSE(fs::exists(mine / "marloft_prev_t_1.wav"));
    ::CloseHandle(held);
    // Its run gone, the folder that was running is stale too.
    remove_stale_temp_dirs();
    EXPECT_FALSE(fs::exists(running));
}

}  // namespace
}  // namespace marloft::util
