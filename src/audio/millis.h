// Seconds to whole milliseconds, the one conversion every part of the engine uses: the value
// times 1000 in double precision, truncated toward zero (1.001 s -> 1000 ms). Pure; any thread.
#pragma once

#include <cstdint>

namespace marloft::audio {

using Millis = std::int64_t;

// Throws AudioError for a value that is not finite (NaN, infinity). A finite product beyond the
// integer range saturates: any length that large compares with real audio lengths exactly as
// the true product would, and no undefined conversion happens.
Millis seconds_to_ms(double seconds);

}  // namespace marloft::audio
