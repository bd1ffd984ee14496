// The child-process launcher on Windows, against a small program of ours (test_child_windows.cpp)
// that reports what it received: the command line quoted so that each argument arrives exactly,
// failures to start, exit codes, both streams drained at once, stdin fed, and nothing inherited
// beyond the three streams.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "support/expect_throw.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/launcher.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"

namespace fs = std::filesystem;
namespace u = marloft::util;
using marloft::testing::ScopedCwd;
using marloft::testing::ScopedEnv;
using marloft::testing::TempDir;

namespace {

std::string child_program() {
    return u::path_utf8(u::executable_file().parent_path() / MARLOFT_TEST_CHILD);
}

std::vector<std::string> with_child(std::vector<std::string> args) {
    args.insert(args.begin(), child_program());
    return args;
}

// The arguments the child reports, split at the NULs it ends each with.
std::vector<std::string> split_reported(const std::string& out) {
    std::vector<std::string> args;
    std::size_t begin = 0;
    for (std::size_t nul; (nul = out.find('\0', begin)) != std::string::npos; begin = nul + 1)
        args.push_back(out.substr(begin, nul - begin));
    return args;
}

bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace

TEST(LauncherWindows, EveryArgumentArrivesExactly) {
    // The hard cases of the C runtime's parser: white space, quotes, runs of backslashes before
    // a quote or at the end, empty arguments, and text that is not ASCII.
    const std::vector<std::string> cases = {
        "plain",
        "two words",
        "",
        "tab\there",
        "line\nbreak",
        "say \"hi\"",
        "\"",
        "\"\"",
        "back\\slash",
        "C:\\Program Files\\Marloft\\",
        "trailing\\",
        "trailing\\\\",
        "\\\"",
        "a\\\\\"b",
        "\\\\server\\share\\",
        "ends in space ",
        "-n",
        "%PATH% ^& | < > !x!",
        "ação çãé ü",
        "中文 名字.mp3",
        "emoji \xF0\x9F\x8E\xB5",
    };
    const auto run = u::run_captured(with_child([&] {
        std::vector<std::string> args = {"args"};
        args.insert(args.end(), cases.begin(), cases.end());
        return args;
    }()));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(split_reported(run.out), cases) << run.out;
}

TEST(LauncherWindows, ProgramInAFolderWithSpacesAndAccents) {
    TempDir dir;
    const fs::path folder = dir.path() / u::utf8_path("Pasta com espaço ç 中");
    fs::create_directories(folder);
    const fs::path copy = folder / "child copy.exe";
    fs::copy_file(u::utf8_path(child_program()), copy);
    const auto run = u::run_captured({u::path_utf8(copy), "args", "x y"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(split_reported(run.out), std::vector<std::string>{"x y"});
}

TEST(LauncherWindows, ChildrenThatCannotStartGiveTheMessagesOfLinux) {
    TempDir dir;
    const std::string missing = u::path_utf8(dir.path() / "nada" / "ffmpeg.exe");
    EXPECT_THROW_MSG(u::run_captured({missing}), std::system_error,
                     "cannot start " + missing + ": No such file or directory");
    {
        ScopedEnv path("PATH", u::path_utf8(dir.path()));
        EXPECT_THROW_MSG(u::run_captured({"no-such-program-anywhere"}), std::system_error,
                         "cannot start no-such-program-anywhere: No such file or directory");
    }
    // What the user reads when ffmpeg itself cannot be started.
    u::ChildProcess child;
    child.argv = {missing, "-version"};
    EXPECT_THROW_MSG(marloft::audio::run_ffmpeg(child), marloft::audio::AudioError,
                     "Não foi possível executar o ffmpeg: cannot start " + missing +
                         ": No such file or directory");
}

TEST(LauncherWindows, ABareNameIsNeverTakenFromTheCurrentFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "here");
    fs::create_directories(dir.path() / "on-path");
    fs::copy_file(u::utf8_path(child_program()), dir.path() / "here" / "marloft-child.exe");
    ScopedCwd cwd(dir.path() / "here");
    {
        ScopedEnv path("PATH", u::path_utf8(dir.path() / "on-path"));
        EXPECT_THROW(u::run_captured({"marloft-child", "exit", "0"}), std::system_error);
    }
    // Found along PATH, with the extension that PATHEXT adds.
    fs::copy_file(u::utf8_path(child_program()), dir.path() / "on-path" / "marloft-child.exe");
    ScopedEnv path("PATH", u::path_utf8(dir.path() / "on-path"));
    EXPECT_EQ(u::run_captured({"marloft-child", "exit", "7"}).exit_code, 7);
}

TEST(LauncherWindows, BatchFilesAreNotStarted) {
    // cmd.exe would read their arguments by its own rules, which no quoting makes safe.
    TempDir dir;
    const fs::path script = dir.path() / "ffmpeg.bat";
    marloft::testing::write_file(script, "@echo off\r\necho ran\r\n");
    EXPECT_THROW(u::run_captured({u::path_utf8(script)}), std::system_error);
    ScopedEnv path("PATH", u::path_utf8(dir.path()));
    EXPECT_THROW(u::run_captured({"ffmpeg"}), std::system_error);
}

TEST(LauncherWindows, ExitCodesArriveWhole) {
    // Windows keeps 32 bits of status, where Linux keeps 8.
    for (const int code : {0, 1, 3, 255, 256, 70000}) {
        EXPECT_EQ(u::run_captured(with_child({"exit", std::to_string(code)})).exit_code, code);
    }
}

TEST(LauncherWindows, CapturesBothStreamsWithoutDeadlock) {
    // Far more than a pipe buffer on each stream at once: a sequential reader would hang.
    const auto r = u::run_captured(with_child({"flood", "3000000", "2000000"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), 3000000u);
    EXPECT_EQ(r.err.size(), 2000000u);
    EXPECT_EQ(r.out.find_first_not_of('x'), std::string::npos);
}

TEST(LauncherWindows, FeedsStdinFromASourceAndElseTheNullDevice) {
    const std::string big(5'000'000, 'x');
    bool sent = false;
    u::ChildProcess child;
    child.argv = with_child({"count"});
    child.stdin_source = [&]() -> std::string_view {
        if (sent) return {};
        sent = true;
        return big;
    };
    std::string out;
    child.on_stdout = [&](std::string_view c) { out.append(c); };
    EXPECT_EQ(u::run(child), 0);
    EXPECT_EQ(out, std::to_string(big.size()));

    const auto nothing = u::run_captured(with_child({"count"}));
    EXPECT_EQ(nothing.out, "0");
}

TEST(LauncherWindows, ChildrenInheritOnlyTheirStreams) {
    // An inheritable handle of this program, as a socket another thread just accepted would be.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    const auto run = u::run_captured(with_child({"handle", value}));
    ::CloseHandle(event);
    if (under_wine() && run.out == "open")
        GTEST_SKIP() << "Wine passes every inheritable handle on, whatever the handle list says";
    EXPECT_EQ(run.out, "closed");
}

// The stall limit for one test, restored after it.
class StallLimitWindows : public ::testing::Test {
  protected:
    void SetUp() override { u::set_stall_limit(std::chrono::milliseconds(400)); }
    void TearDown() override { u::set_stall_limit(saved_); }
    const std::chrono::milliseconds saved_ = u::stall_limit();
};

TEST_F(StallLimitWindows, ChildrenThatMakeNoProgressAreKilled) {
    const auto started = std::chrono::steady_clock::now();
    u::ChildProcess child;
    child.argv = with_child({"sleep", "30000"});
    child.on_stdout = [](std::string_view) {};
    child.on_stderr = [](std::string_view) {};
    EXPECT_THROW(u::run(child), u::ChildStalled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}
