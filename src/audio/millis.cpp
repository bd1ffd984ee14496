// Seconds to milliseconds. See millis.h.
#include "audio/millis.h"

#include <cmath>
#include <limits>

#include "audio/error.h"

namespace marloft::audio {

Millis seconds_to_ms(double seconds) {
    const double product = seconds * 1000.0;
    if (!std::isfinite(product)) throw AudioError("Valor de tempo inválido.");
    const double truncated = std::trunc(product);
    // 2^63 is exactly representable; anything at or past it would overflow the conversion.
    constexpr double kLimit = 9223372036854775808.0;
    if (truncated >= kLimit) return std::numeric_limits<Millis>::max();
    if (truncated < -kLimit) return std::numeric_limits<Millis>::min();
    return static_cast<Millis>(truncated);
}

}  // namespace marloft::audio
