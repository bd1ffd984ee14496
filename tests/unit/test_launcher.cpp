// The child-process launcher with real programs (sh, printf, wc): both streams drained at once,
// stdin fed, arguments never read by a shell, and the no-window policy.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "util/launcher.h"

namespace u = marloft::util;

TEST(Launcher, NoWindowPolicyOrsTheFlag) {
    EXPECT_EQ(u::no_window_flags(0), 0x08000000UL);
    EXPECT_EQ(u::no_window_flags(0x08000000UL), 0x08000000UL);
    EXPECT_EQ(u::no_window_flags(0x00004000UL), 0x08004000UL);
}

TEST(Launcher, CapturesBothStreamsWithoutDeadlock) {
    // Far more than a pipe buffer on each stream at once: a sequential reader would hang.
    const auto r = u::run_captured(
        {"/bin/sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; exit 3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out.size(), 3000000u);
    EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(Launcher, ArgumentsNeverReachAShell) {
    const auto r = u::run_captured({"printf", "%s|", "a b", "$(echo x)", "-n", "'\""});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "a b|$(echo x)|-n|'\"|");
}

TEST(Launcher, FeedsStdinFromASource) {
    std::string big(5'000'000, 'x');
    bool sent = false;
    std::size_t received = 0;
    u::ChildProcess child;
    child.argv = {"wc", "-c"};
    child.stdin_source = [&]() -> std::string_view {
        if (sent) return {};
        sent = true;
        return big;
    };
    std::string out;
    child.on_stdout = [&](std::string_view c) { out.append(c), received += c.size(); };
    EXPECT_EQ(u::run(child), 0);
    EXPECT_EQ(std::stoul(out), big.size());
}

TEST(Launcher, ChildThatStopsReadingDoesNotKillTheProgram) {
    std::string big(5'000'000, 'x');
    bool sent = false;
    u::ChildProcess child;
    child.argv = {"head", "-c", "10"};
    child.stdin_source = [&]() -> std::string_view {
        if (sent) return {};
        sent = true;
        return big;
    };
    std::string out;
    child.on_stdout = [&](std::string_view c) { out.append(c); };
    EXPECT_EQ(u::run(child), 0);
    EXPECT_EQ(out, std::string(10, 'x'));
}

TEST(Launcher, MissingProgramThrows) {
    EXPECT_THROW(u::run_captured({"/nonexistent/ffmpeg"}), std::system_error);
    EXPECT_THROW(u::run_captured({"no-such-program-anywhere"}), std::system_error);
}

TEST(Launcher, StdinIsTheNullDeviceByDefault) {
    const auto r = u::run_captured({"cat"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}
