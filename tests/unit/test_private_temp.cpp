// The run's own temp folder: only the user may enter it, earlier runs' folders are removed at
// start unless their run is still going, and this run's goes at exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"
#include "util/private_temp.h"

namespace marloft::util {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTemp, OnlyTheUserEntersEarlierRunsGoAtStartAndThisOneAtExit) {
    const testing::TempDir system;
    ::setenv("TMPDIR", system.path().c_str(), 1);

    // Folders earlier runs left: one never locked, one whose run ended, one still running.
    const fs::path never_locked = system / "marloft-run-aaaaaaaaaaaa";
    const fs::path ended = system / "marloft-run-bbbbbbbbbbbb";
    const fs::path running = system / "marloft-run-cccccccccccc";
    const fs::path unrelated = system / "marloft-other";
    for (const auto& d : {never_locked, ended, running, unrelated}) {
        fs::create_directories(d);
        testing::write_file(d / "marloft_prev_x_0.wav", "RIFF");
    }
    testing::write_file(ended / "lock", "");
    testing::write_file(running / "lock", "");
    const int held = ::open((running / "lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const fs::path mine = private_temp_dir();
    EXPECT_EQ(mine.parent_path(), system.path());
    EXPECT_EQ(private_temp_dir(), mine);
    EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);

    remove_stale_temp_dirs();
    EXPECT_FALSE(fs::exists(never_locked));
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(running / "marloft_prev_x_0.wav"));
    EXPECT_TRUE(fs::exists(unrelated / "marloft_prev_x_0.wav"));
    EXPECT_TRUE(fs::exists(mine)) << "a running process's own folder is never stale";

    testing::write_file(mine / "marloft_prev_t_1.wav", "RIFF");
    remove_private_temp_dir();
    EXPECT_FALSE(fs::exists(mine));
    ::close(held);
}

}  // namespace
}  // namespace marloft::util
