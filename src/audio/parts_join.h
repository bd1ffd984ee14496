// Joining two decodes of one file made side by side: one from the start to a little past a
// seam, one from a seek a little before the seam to the end. Where the second lies in the whole
// is found from the samples, and the join is made only when both are proven to give the same
// samples from there on (audio_decode_parts.cpp says why that is enough). Pure functions over
// memory the caller owns; internal to the engine. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace marloft::audio {

// ---- limits of the proof ----
// A decode's first frames after a seek are not compared: its decoder is still filling its
// history (MP3 needs about 60 ms of it, Opus about 350 ms).
inline constexpr double kWarmupSeconds = 1.0;
// The frames of the later decode looked for in the earlier one; it lies where they occur, and
// they must occur only once.
inline constexpr std::size_t kWindowFrames = 4096;
// The least stretch over which the two must agree, from the window on.
inline constexpr double kMinAgreedSeconds = 2.0;

// `later`'s frame `later_at` is `earlier`'s frame `earlier_at`, and they agree from there to the
// end of either.
struct Agreement {
    std::size_t later_at = 0;
    std::size_t earlier_at = 0;
};

// Finds where `later` (a decode that started at a seek, `later_frames` long) lies in `earlier`
// (one that started before it), or says why that cannot be proven: the first window of
// `later`'s frames past its warm-up that is not one frame throughout and occurs exactly once in
// `earlier` fixes the place, and from there on every frame must agree, for at least
// kMinAgreedSeconds.
std::variant<Agreement, std::string> find_agreement(const char* earlier, std::size_t earlier_frames,
                                                    const char* later, std::size_t later_frames,
                                                    std::size_t frame_bytes, int rate);

// The two parts as they were written, in the final buffer `whole` (room for `capacity_frames`):
// A's frames [0, side_from) in place, A's frames from side_from on (to a_frames) in `side`, and
// B's frames (b_frames of them) from frame b_expected, where its seek should have put them.
struct PartsInBuffer {
    char* whole = nullptr;
    std::size_t capacity_frames = 0;
    std::size_t frame_bytes = 0;
    int rate = 0;
    const char* side = nullptr;
    std::size_t side_from = 0;
    std::size_t a_frames = 0;
    std::size_t b_expected = 0;
    std::size_t b_frames = 0;
};

struct JoinedParts {
    std::size_t frames = 0;              // of the joined audio, now at the start of `whole`
    std::int64_t seek_error_frames = 0;  // where B's first frame was, less b_expected
};

// Proves the join and makes it in `whole` (B's frames moved to their place when the seek put
// them elsewhere, A's frames from the side buffer before them), or says why it cannot be proven
// and leaves the buffers as they were.
std::variant<JoinedParts, std::string> join_parts(const PartsInBuffer& parts);

}  // namespace marloft::audio
