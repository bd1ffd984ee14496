// Joining two parts of a decode in one buffer, on made-up samples: the second part found where
// it really lies (before, at or after where its seek should have put it) and moved there, and
// every case where the join cannot be proven refused with the buffer left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "audio/parts_join.h"

namespace a = marloft::audio;

namespace {

// A small rate keeps the buffers small: warm-up 4000 frames, agreement at least 8000.
constexpr int kRate = 4000;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(std::int16_t);
constexpr std::size_t kFrames = 100000;      // of the whole decode
constexpr std::size_t kBExpected = 40000;    // where B's seek should put its first frame
constexpr std::size_t kSideFrom = 32000;     // A's frames from here on go to the side buffer
constexpr std::size_t kAFrames = 56000;      // A ends here
constexpr std::size_t kWarmupGarbage = 900;  // B's first frames differ from the whole decode
constexpr std::size_t kCapacity = kFrames + 8000;

// The whole decode: noise-like stereo frames from a fixed seed.
std::vector<std::int16_t> whole_decode() {
    std::vector<std::int16_t> s(kFrames * kChannels);
    std::uint32_t x = 12345;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(x >> 16);
    }
    return s;
}

// The buffers as the two parts leave them, B's first frame being the whole's frame
// kBExpected + shift; untouched bytes hold a filler.
struct Written {
    std::vector<std::int16_t> whole = std::vector<std::int16_t>(kCapacity * kChannels, 0x5A5A);
    std::vector<std::int16_t> side;
    std::size_t b_frames = 0;
};
Written write_parts(const std::vector<std::int16_t>& ref, long shift, std::size_t a_frames) {
    Written w;
    std::memcpy(w.whole.data(), ref.data(), kSideFrom * kFrameBytes);
    w.side.assign(ref.begin() + kSideFrom * kChannels, ref.begin() + a_frames * kChannels);
    const std::size_t b_first = kBExpected + shift;
    w.b_frames = kFrames - b_first;
    std::memcpy(w.whole.data() + kBExpected * kChannels, ref.data() + b_first * kChannels,
                w.b_frames * kFrameBytes);
    for (std::size_t i = 0; i < kWarmupGarbage * kChannels; ++i)
        w.whole[kBExpected * kChannels + i] ^= 0x0101;
    return w;
}

std::variant<a::JoinedParts, std::string> join(Written& w, std::size_t a_frames,
                                               std::size_t capacity = kCapacity) {
    a::PartsInBuffer p;
    p.whole = reinterpret_cast<char*>(w.whole.data());
    p.capacity_frames = capacity;
    p.frame_bytes = kFrameBytes;
    p.rate = kRate;
    p.side = reinterpret_cast<const char*>(w.side.data());
    p.side_from = kSideFrom;
    p.a_frames = a_frames;
    p.b_expected = kBExpected;
    p.b_frames = w.b_frames;
    return a::join_parts(p);
}

TEST(PartsJoin, TheSecondPartIsFoundAndMovedToWhereItLies) {
    const auto ref = whole_decode();
    for (const long shift : {-3000L, -1L, 0L, 1L, 2500L}) {
        SCOPED_TRACE("B starts " + std::to_string(shift) + " frames from where it was written");
        Written w = write_parts(ref, shift, kAFrames);
        const auto joined = join(w, kAFrames);
        ASSERT_TRUE(std::holds_alternative<a::JoinedParts>(joined))
            << std::get<std::string>(joined);
        EXPECT_EQ(std::get<a::JoinedParts>(joined).frames, kFrames);
        EXPECT_EQ(std::get<a::JoinedParts>(joined).seek_error_frames, shift);
        EXPECT_EQ(std::memcmp(w.whole.data(), ref.data(), kFrames * kFrameBytes), 0);
    }
}

TEST(PartsJoin, WhatCannotBeProvenIsRefusedAndLeftAsItWas) {
    const auto ref = whole_decode();
    // Silence over the whole overlap and well around it.
    auto silent = ref;
    std::fill(silent.begin() + 28000 * kChannels, silent.begin() + 70000 * kChannels, 0);
    // The overlap repeats every 1000 frames: every window occurs several times.
    auto repeating = ref;
    for (std::size_t i = 29000 * kChannels; i < 70000 * kChannels; ++i)
        repeating[i] = repeating[i - 1000 * kChannels];
    const struct {
        const char* name;
        const std::vector<std::int16_t>& samples;
        std::size_t a_frames;
        std::size_t capacity;
        std::size_t b_damaged_at;  // a frame of B (0: none) that differs from the whole decode
        const char* why;
    } cases[] = {
        {"silent overlap", silent, kAFrames, kCapacity, 0,
         "parts: the overlap is one value throughout"},
        {"repeating overlap", repeating, kAFrames, kCapacity, 0,
         "parts: no window of the later decode occurs exactly once in the earlier"},
        {"B differs after the window", ref, kAFrames, kCapacity, 13000,
         "parts: the decodes disagree after the window"},
        {"A ends before the overlap", ref, kBExpected + 100, kCapacity, 0,
         "part A ended before the overlap"},
        {"A ends too soon after the window", ref, kBExpected + 9000, kCapacity, 0,
         "parts: the overlap after the window is too short"},
        {"longer than the buffer", ref, kAFrames, kFrames - 1, 0,
         "the audio is longer than the buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Written w = write_parts(c.samples, 0, std::min(c.a_frames, kFrames));
        if (c.b_damaged_at) w.whole[(kBExpected + c.b_damaged_at) * kChannels] ^= 1;
        const Written before = w;
        const auto joined = join(w, c.a_frames, c.capacity);
        ASSERT_TRUE(std::holds_alternative<std::string>(joined));
        EXPECT_EQ(std::get<std::string>(joined), c.why);
        EXPECT_TRUE(w.whole == before.whole);
    }
}

}  // namespace
