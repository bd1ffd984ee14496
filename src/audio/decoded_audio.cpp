// In-memory operations on decoded audio. See decoded_audio.h.
#include "audio/decoded_audio.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace marloft::audio {

// Members are initialised in the order the class declares them, so own_ already holds the samples
// when samples_ is pointed at it. Reordering the declarations would break this.
DecodedAudio::DecodedAudio(int sample_rate, int channels, PcmSamples samples)
    : sample_rate_(sample_rate), channels_(channels), own_(std::move(samples)), samples_(own_) {
    check();
}

DecodedAudio::DecodedAudio(int sample_rate, int channels, util::MappedFiles view, std::size_t at,
                           std::size_t count)
    : sample_rate_(sample_rate), channels_(channels), mapped_(std::move(view)) {
    // The offset is compared with the size before the subtraction, which could otherwise wrap
    // around. Dividing the remaining bytes, rather than multiplying count, keeps a huge count from
    // overflowing.
    if (at % sizeof(std::int16_t) != 0 || at > mapped_->size() ||
        count > (mapped_->size() - at) / sizeof(std::int16_t))
        throw std::invalid_argument("decoded audio must lie inside its view");
    samples_ =
        std::span<std::int16_t>(reinterpret_cast<std::int16_t*>(mapped_->data() + at), count);
    check();
}

// The channel count is tested first because the second test divides by it. Five samples in two
// channels are refused, as the last frame would lack a sample.
void DecodedAudio::check() const {
    if (sample_rate_ <= 0 || channels_ <= 0)
        throw std::invalid_argument("decoded audio needs a positive rate and channel count");
    if (samples_.size() % static_cast<std::size_t>(channels_) != 0)
        throw std::invalid_argument("decoded audio must hold whole frames");
}

// Reads through samples_, not own_, because own_ is empty when the original is a view. The new
// span must point at the new buffer, never at the original's.
DecodedAudio::DecodedAudio(const DecodedAudio& other)
    : sample_rate_(other.sample_rate_),
      channels_(other.channels_),
      own_(other.samples_.begin(), other.samples_.end()),
      samples_(own_) {}

DecodedAudio& DecodedAudio::operator=(const DecodedAudio& other) {
    // The full copy is made before anything here changes, so a failed allocation leaves this
    // object as it was.
    if (this != &other) *this = DecodedAudio(other);
    return *this;
}

// A moved vector keeps its buffer's address, so the other's span stays valid for this object. The
// other is left with an empty span, and its mapped_ is reset because a moved-from optional still
// counts as holding a value.
DecodedAudio::DecodedAudio(DecodedAudio&& other) noexcept
    : sample_rate_(other.sample_rate_),
      channels_(other.channels_),
      own_(std::move(other.own_)),
      mapped_(std::move(other.mapped_)),
      samples_(std::exchange(other.samples_, {})) {
    other.mapped_.reset();
}

DecodedAudio& DecodedAudio::operator=(DecodedAudio&& other) noexcept {
    if (this != &other) {
        sample_rate_ = other.sample_rate_;
        channels_ = other.channels_;
        own_ = std::move(other.own_);
        mapped_ = std::move(other.mapped_);
        other.mapped_.reset();
        samples_ = std::exchange(other.samples_, {});
    }
    return *this;
}

// The added rate minus one makes the division round up: 44101 frames at 44100 Hz give 1001 ms.
Millis DecodedAudio::length_ms() const {
    const auto f = static_cast<Millis>(frames());
    return (f * 1000 + sample_rate_ - 1) / sample_rate_;
}

std::size_t DecodedAudio::frame_at_ms(Millis ms) const {
    // Clamping before multiplying keeps the product far from overflow whatever the caller asks.
    if (ms <= 0) return 0;
    // The rounded-up length can map past the last frame: for 44101 frames at 44100 Hz, 1001 ms
    // would give frame 44144. The end is therefore answered with the frame count itself.
    if (ms >= length_ms()) return frames();
    const auto f = static_cast<std::size_t>(ms * sample_rate_ / 1000);
    return std::min(f, frames());
}

// Bounds are found in frames and only then multiplied by the channels, so no frame is split. In
// stereo at 44100 Hz, 1 to 2 ms is frames 44 to 88, samples 88 to 176. The result points into this
// object's storage and must not outlive it.
std::span<const std::int16_t> DecodedAudio::span_ms(Millis start_ms, Millis end_ms) const {
    const std::size_t a = frame_at_ms(start_ms);
    const std::size_t b = frame_at_ms(end_ms);
    if (b <= a) return {};
    const auto ch = static_cast<std::size_t>(channels_);
    return std::span<const std::int16_t>(samples_).subspan(a * ch, (b - a) * ch);
}

DecodedAudio DecodedAudio::slice(Millis start_ms, Millis end_ms) const {
    const auto s = span_ms(start_ms, end_ms);
    return DecodedAudio(sample_rate_, channels_, PcmSamples(s.begin(), s.end()));
}

void DecodedAudio::fade_in_place(Millis ms, bool at_start) {
    if (ms <= 0) return;
    if (mapped_) {
        // A view of files is read-only: the faded samples go into a buffer of its own.
        own_.assign(samples_.begin(), samples_.end());
        // The span has to move to the new buffer before the view is released, or it would point at
        // memory no longer held.
        samples_ = own_;
        mapped_.reset();
    }
    const std::size_t n = std::min(frame_at_ms(ms), frames());
    if (n == 0) return;
    const auto ch = static_cast<std::size_t>(channels_);
    const std::size_t first = at_start ? 0 : frames() - n;
    const auto nn = static_cast<Millis>(n);
    // All channels of a frame share one gain. Over four frames a fade in applies 0, 1/4, 2/4 and
    // 3/4, and a fade out the same in reverse.
    for (std::size_t j = 0; j < n; ++j) {
        // Fade in: gain j/n, from exact silence up. Fade out: gain (n-1-j)/n, down to exact
        // silence on the last frame. Integer arithmetic never raises a sample's magnitude.
        const auto k = static_cast<Millis>(at_start ? j : n - 1 - j);
        std::int16_t* frame = samples_.data() + (first + j) * ch;
        for (std::size_t c = 0; c < ch; ++c)
            frame[c] = static_cast<std::int16_t>(static_cast<Millis>(frame[c]) * k / nn);
    }
}

// The copy is a temporary, so this call picks the rvalue overload, which fades the copy in place
// and leaves this object untouched.
DecodedAudio DecodedAudio::fade_in(Millis ms) const& {
    return DecodedAudio(*this).fade_in(ms);
}

DecodedAudio DecodedAudio::fade_in(Millis ms) && {
    fade_in_place(ms, true);
    // Inside the function *this is an lvalue, so without std::move the return would copy all the
    // samples. This object is left empty.
    return std::move(*this);
}

DecodedAudio DecodedAudio::fade_out(Millis ms) const& {
    return DecodedAudio(*this).fade_out(ms);
}

// Fading a temporary in and then out passes one buffer along both calls without copying the
// samples again.
DecodedAudio DecodedAudio::fade_out(Millis ms) && {
    fade_in_place(ms, false);
    return std::move(*this);
}

}  // namespace marloft::audio
