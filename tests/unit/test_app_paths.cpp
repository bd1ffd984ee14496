// Start-up of both programs: the default of MARLOFT_FFMPEG and the program argument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/app_paths.h"

namespace u = marloft::util;

TEST(StartUp, GivesMarloftFfmpegItsDefaultOnlyWhenAbsent) {
    char arg0[] = "marloft";
    char* argv[] = {arg0, nullptr};

    ::unsetenv("MARLOFT_FFMPEG");
    u::prepare_process(1, argv);
    const char* set = std::getenv("MARLOFT_FFMPEG");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(std::string(set), (u::application_dir() / "ffmpeg.exe").string());
    EXPECT_TRUE(u::application_dir().is_absolute());
    EXPECT_EQ(u::program_argument(), "marloft");

    // A value already present, even an empty one, is left alone.
    for (const char* kept : {"", "/opt/ffmpeg/bin/ffmpeg"}) {
        ::setenv("MARLOFT_FFMPEG", kept, 1);
        u::prepare_process(1, argv);
        EXPECT_STREQ(std::getenv("MARLOFT_FFMPEG"), kept);
    }
    ::unsetenv("MARLOFT_FFMPEG");
}
