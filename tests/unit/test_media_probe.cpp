// What the user reads about an upload: the warning of a file that seems incomplete, with both
// lengths as a person reads them, and ffmpeg's words without the temp names of the files it ran
// on.
#include <gtest/gtest.h>

#include "audio/ffmpeg_child.h"
#include "audio/media_probe.h"
#include "util/private_temp.h"

namespace a = marloft::audio;

namespace {

TEST(IncompleteFile, WarnedOnlyWhenTheHeaderPromisesFarMoreThanWasRead) {
    const std::string tail =
        ". Talvez a cópia ou o download dele tenha parado no meio; o que foi lido foi usado "
        "normalmente.";
    const struct {
        const char* what;
        std::optional<double> stated;
        bool estimated;
        double read;
        std::optional<std::string> warning;
    } cases[] = {
        {"half of it lost", 98.04, false, 49.0,
         "O arquivo parece incompleto: o cabeçalho dele indica 1:38 de áudio, mas só foi "
         "possível ler 0:49" +
             tail},
        {"hours", 5400.0, false, 3000.4,
         "O arquivo parece incompleto: o cabeçalho dele indica 1:30:00 de áudio, mas só foi "
         "possível ler 50:00" +
             tail},
        {"an encoder's padding", 98.04, false, 97.95, std::nullopt},
        {"short of a second", 10.0, false, 9.2, std::nullopt},
        {"under the share", 3600.0, false, 3560.0, std::nullopt},
        // Guessed from the bitrate and the size the file has: it says nothing of a lost end.
        {"estimated", 98.04, true, 49.0, std::nullopt},
        {"no length stated", std::nullopt, false, 49.0, std::nullopt},
    };
    for (const auto& c : cases) {
        a::MediaProbe probe;
        probe.duration = c.stated;
        probe.duration_estimated = c.estimated;
        EXPECT_EQ(a::incomplete_file_warning(probe, c.read), c.warning) << c.what;
    }
}

TEST(FfmpegReason, TheRunsTempFilesReadAsArquivo) {
    const std::string folder = marloft::util::private_temp_dir().string();
    a::FfmpegResult result;
    result.exit_code = 1;
    result.diagnostics = "[mp3 @ 0x55] Failed to read frame size\n" + folder +
                         "/marloft_0123abcd.mp3: Invalid data found when processing input\n";
    EXPECT_EQ(a::ffmpeg_reason(result), "arquivo: Invalid data found when processing input");
    result.diagnostics = "Error opening output file " + folder + "/transcricao-ab/audio.ogg.\n";
    EXPECT_EQ(a::ffmpeg_reason(result), "Error opening output file arquivo.");
    // Other paths are the user's own, and stay.
    result.diagnostics = "/home/ana/aula.mp3: Permission denied\n";
    EXPECT_EQ(a::ffmpeg_reason(result), "/home/ana/aula.mp3: Permission denied");
}

}  // namespace
