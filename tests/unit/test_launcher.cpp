// The child-process launcher with real programs (sh, printf, wc): both streams drained at once,
// stdin fed, stdout into a memory file, arguments never read by a shell, and the no-window
// policy.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "util/launcher.h"
#include "util/memory_file.h"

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

// The stall limit for one test, restored after it.
class StallLimit : public ::testing::Test {
  protected:
    void SetUp() override { u::set_stall_limit(std::chrono::milliseconds(400)); }
    void TearDown() override { u::set_stall_limit(saved_); }
    const std::chrono::milliseconds saved_ = u::stall_limit();
};

TEST_F(StallLimit, ChildrenThatMakeNoProgressAreKilled) {
    struct Case {
        const char* what;
        const char* script;
    } cases[] = {
        {"silent from the start", "sleep 30"},
        {"silent after some output", "printf start; printf more >&2; sleep 30"},
    };
    for (const auto& c : cases) {
        u::ChildProcess child;
        child.argv = {"/bin/sh", "-c", c.script};
        std::string out;
        child.on_stdout = [&](std::string_view chunk) { out.append(chunk); };
        child.on_stderr = [&](std::string_view chunk) { out.append(chunk); };
        EXPECT_THROW(u::run(child), u::ChildStalled) << c.what;
    }
}

TEST_F(StallLimit, SlowButSteadyChildrenRunToTheirEnd) {
    // A byte every 100 ms for a second: four times as often as the limit needs.
    const auto r = u::run_captured(
        {"/bin/sh", "-c", "for i in 1 2 3 4 5 6 7 8 9 10; do printf x; sleep 0.1; done"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "xxxxxxxxxx");
}

TEST_F(StallLimit, OutputIntoAFileCountsAsProgressWhenTheTickSaysSo) {
    // A child writing only into a file says nothing through any pipe: the caller's tick, which
    // sees the file grow, is what tells a working child from a hung one.
    auto file = u::MemoryFile::create("test");
    ASSERT_TRUE(file);
    std::uint64_t seen = 0;
    u::ChildProcess child;
    child.stdout_file = &*file;
    child.on_tick = [&] {
        const std::uint64_t now = file->offset();
        const bool more = now != seen;
        seen = now;
        return more;
    };
    child.argv = {"/bin/sh", "-c", "for i in 1 2 3 4 5 6 7 8 9 10; do printf x; sleep 0.1; done"};
    EXPECT_EQ(u::run(child), 0);
    EXPECT_EQ(file->read(0, 100), "xxxxxxxxxx");
    EXPECT_EQ(file->offset(), 10u);

    // One that stops writing is taken as hung.
    child.argv = {"/bin/sh", "-c", "printf x; sleep 30"};
    EXPECT_THROW(u::run(child), u::ChildStalled);

    // What the tick throws stops the child, as a callback's exception does.
    child.on_tick = [&]() -> bool {
        if (file->offset() > seen) throw std::runtime_error("enough");
        return false;
    };
    EXPECT_THROW(u::run(child), std::runtime_error);
}
