// Start-up of both programs: the default of MARLOFT_FFMPEG and the program argument.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/app_paths.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"

namespace u = marloft::util;

TEST(StartUp, GivesMarloftFfmpegItsDefaultOnlyWhenAbsent) {
    char arg0[] = "marloft";
    char* argv[] = {arg0, nullptr};

    u::set_environment_variable("MARLOFT_FFMPEG", std::nullopt);
    u::prepare_process(1, argv);
    EXPECT_EQ(u::environment_variable("MARLOFT_FFMPEG"),
              u::path_utf8(u::application_dir() / "ffmpeg.exe"));
    EXPECT_TRUE(u::application_dir().is_absolute());
    EXPECT_EQ(u::program_argument(), "marloft");

    // A value already present, even an empty one, is left alone.
    for (const char* kept : {"", "/opt/ffmpeg/bin/ffmpeg"}) {
        u::set_environment_variable("MARLOFT_FFMPEG", kept);
        u::prepare_process(1, argv);
        EXPECT_EQ(u::environment_variable("MARLOFT_FFMPEG"), kept);
    }
    u::set_environment_variable("MARLOFT_FFMPEG", std::nullopt);
}
