// The rules of Windows file names (checked on every system) and whether this system applies
// them to the names of exported files.
#include <gtest/gtest.h>

#include <string>

#include "util/system_paths.h"

namespace u = marloft::util;

// Device names are matched in either letter case against the whole part before the first dot,
// ignoring spaces at its end: "Nul.tar.gz" and "PRN .mp3" are refused, while "CONSOLE.mp3",
// "COM10.mp3" and "LPT.mp3" pass.
TEST(FileNames, WindowsRefusesReservedCharactersDevicesAndTrailingDotsOrSpaces) {
    struct Case {
        std::string name;
        bool forbidden;
    } cases[] = {
        {"Trecho 1.mp3", false},
        {"ação.mp3", false},
        {"中文.wav", false},
        {".oculto", false},
        {"CONSOLE.mp3", false},
        {"COM10.mp3", false},
        {"LPT.mp3", false},
        {"a<b.mp3", true},
        {"a>b.mp3", true},
        {"a:b.mp3", true},
        {"a\"b.mp3", true},
        {"a|b.mp3", true},
        {"a?b.mp3", true},
        {"a*b.mp3", true},
        {"tab\there.mp3", true},
        {std::string("\x1f") + "x.mp3", true},
        {"fim.", true},
        {"fim ", true},
        {"CON", true},
        {"con.mp3", true},
        {"Nul.tar.gz", true},
        {"PRN .mp3", true},
        {"aux", true},
        {"COM1.wav", true},
        {"lpt9", true},
        {"COM0.srt", true},
        {"COM\xC2\xB9.mp3", true},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so the streamed name tells which cases
    // failed.
    for (const auto& c : cases) EXPECT_EQ(u::forbidden_on_windows(c.name), c.forbidden) << c.name;
}

// The expected answer is chosen at compile time, so each build checks just its own platform's
// branch.
TEST(FileNames, OnlyWindowsAppliesThem) {
#ifdef _WIN32
    EXPECT_TRUE(u::system_forbids_file_name("CON.mp3"));
    EXPECT_TRUE(u::system_forbids_file_name("a?.mp3"));
#else
    EXPECT_FALSE(u::system_forbids_file_name("CON.mp3"));
    EXPECT_FALSE(u::system_forbids_file_name("a?.mp3"));
#endif
    // Outside the conditional because an ordinary name must pass on every system.
    EXPECT_FALSE(u::system_forbids_file_name("Trecho 1.mp3"));
}
