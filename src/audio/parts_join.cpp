// Joining two decodes made side by side. See parts_join.h.
#include "audio/parts_join.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace marloft::audio {
namespace {

// False for frames that are all one frame: silence and a held value occur anywhere, so they
// tell nothing about where a decode lies.
bool varied(const char* frames, std::size_t count, std::size_t frame_bytes) {
    for (std::size_t i = 1; i < count; ++i)
        if (std::memcmp(frames + i * frame_bytes, frames, frame_bytes) != 0) return true;
    return false;
}

}  // namespace

std::variant<Agreement, std::string> find_agreement(const char* earlier, std::size_t earlier_frames,
                                                    const char* later, std::size_t later_frames,
                                                    std::size_t frame_bytes, int rate) {
    const std::size_t fb = frame_bytes;
    const auto warmup = static_cast<std::size_t>(kWarmupSeconds * rate);
    // Windows of `later` past its warm-up, in turn, until one occurs exactly once.
    std::optional<Agreement> found;
    bool any_varied = false;
    const std::size_t window_end = std::min(later_frames, earlier_frames);
    for (std::size_t k = warmup; k + kWindowFrames <= window_end && !found; k += kWindowFrames) {
        const char* window = later + k * fb;
        if (!varied(window, kWindowFrames, fb)) continue;
        any_varied = true;
        std::size_t matches = 0, at = 0;
        for (std::size_t q = 0; q + kWindowFrames <= earlier_frames; ++q) {
            const char* candidate = earlier + q * fb;
            if (std::memcmp(candidate, window, fb) == 0 &&
                std::memcmp(candidate, window, kWindowFrames * fb) == 0) {
                ++matches;
                at = q;
            }
        }
        if (matches == 1) found = Agreement{k, at};
    }
    if (!any_varied) return "the overlap is one value throughout";
    if (!found) return "no window of the later decode occurs exactly once in the earlier";
    // From the window to the end of the overlap, every frame must agree.
    const std::size_t agreed =
        std::min(earlier_frames - found->earlier_at, later_frames - found->later_at);
    if (static_cast<double>(agreed) < kMinAgreedSeconds * rate)
        return "the overlap after the window is too short";
    if (std::memcmp(earlier + found->earlier_at * fb, later + found->later_at * fb, agreed * fb) !=
        0)
        return "the decodes disagree after the window";
    return *found;
}

std::variant<JoinedParts, std::string> join_parts(const PartsInBuffer& parts) {
    const PartsInBuffer& p = parts;
    const std::size_t fb = p.frame_bytes;
    if (p.a_frames <= p.b_expected + kWindowFrames) return "part A ended before the overlap";
    const char* b = p.whole + p.b_expected * fb;  // B's frames, where they were written
    const auto found = find_agreement(p.side, p.a_frames - p.side_from, b, p.b_frames, fb, p.rate);
    if (const auto* why = std::get_if<std::string>(&found)) return "parts: " + *why;
    // B's frame k is the whole's frame q.
    const std::size_t k = std::get<Agreement>(found).later_at;
    const std::size_t q = p.side_from + std::get<Agreement>(found).earlier_at;
    const std::size_t total_frames = q + (p.b_frames - k);
    if (total_frames > p.capacity_frames) return "the audio is longer than the buffer";

    // B's frames from k on to their place (when the seek put them elsewhere), then A's frames
    // before them from the side buffer. In that order: B moved right covers part of the range
    // that A's frames then fill.
    if (q != p.b_expected + k) std::memmove(p.whole + q * fb, b + k * fb, (p.b_frames - k) * fb);
    std::memcpy(p.whole + p.side_from * fb, p.side, (q - p.side_from) * fb);
    return JoinedParts{total_frames,
                       static_cast<std::int64_t>(q - k) - static_cast<std::int64_t>(p.b_expected)};
}

}  // namespace marloft::audio
