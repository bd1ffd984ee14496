// How many clips one file may be cut into, checked by every split before it builds its list.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marloft::audio {

// ---- limits ----
// The most clips one processed file may give. Every clip costs the reply an object and an
// envelope of 40 numbers (about 1 KB of JSON) and the page a row; a block or a target of a few
// milliseconds on an hour of audio would ask for millions of them, gigabytes of reply that no
// one can use. 20,000 is far above any useful cut: 10-second clips of a 55-hour file.
inline constexpr std::size_t kMaxClips = 20'000;

// The message of a split that would give more than kMaxClips clips.
extern const char* const kTooManyClips;

// Throws AudioError(kTooManyClips) when `count` is above kMaxClips.
void check_clip_count(std::uint64_t count);

}  // namespace marloft::audio
