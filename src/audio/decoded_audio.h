// Decoded audio: a whole file as interleaved 16-bit PCM in memory, addressed in integer
// milliseconds. Immutable once made; sessions share it as std::shared_ptr<const DecodedAudio>,
// and any number of threads may read one value at once. Every operation yields new audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/millis.h"

namespace marloft::audio {

// An allocator whose resize() leaves new elements uninitialised: a decoded file is written into
// its buffer straight away, and zero-filling hundreds of megabytes first would cost as much as
// copying them.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Interleaved 16-bit samples.
using PcmSamples = std::vector<std::int16_t, UninitializedAllocator<std::int16_t>>;

class DecodedAudio {
  public:
    // Throws std::invalid_argument unless rate and channels are positive and the samples hold
    // whole frames.
    DecodedAudio(int sample_rate, int channels, PcmSamples samples);

    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    std::size_t frames() const { return samples_.size() / static_cast<std::size_t>(channels_); }

    // All samples in one flat sequence, the channels of a frame one after another.
    const PcmSamples& samples() const { return samples_; }

    // Length in whole milliseconds, rounded up, so that a span ending at the length holds every
    // frame (the last, partial millisecond included).
    Millis length_ms() const;

    // The samples between two times in milliseconds, cut to the audio that exists: bounds below
    // 0 count as 0, bounds past the end as the end, and an end before the start gives nothing.
    // Millisecond t starts at frame floor(t * rate / 1000), so adjacent spans tile the audio.
    std::span<const std::int16_t> span_ms(Millis start_ms, Millis end_ms) const;

    // New audio holding span_ms(start_ms, end_ms).
    DecodedAudio slice(Millis start_ms, Millis end_ms) const;

    // New audio whose first (fade in) or last (fade out) `ms` milliseconds rise linearly from
    // silence or fall linearly to silence; the rest is unchanged. A length of 0 or less changes
    // nothing; a length past the audio's fades all of it. The rvalue forms work in place.
    DecodedAudio fade_in(Millis ms) const&;
    DecodedAudio fade_in(Millis ms) &&;
    DecodedAudio fade_out(Millis ms) const&;
    DecodedAudio fade_out(Millis ms) &&;

  private:
    std::size_t frame_at_ms(Millis ms) const;
    void fade_in_place(Millis ms, bool at_start);

    int sample_rate_;
    int channels_;
    PcmSamples samples_;
};

// Decodes the whole file at `path` through the ffmpeg executable `ffmpeg`, keeping the source's
// sample rate and channel count. Throws AudioError when ffmpeg cannot be started or cannot
// decode the file. Runs one ffmpeg child process.
DecodedAudio decode_audio(const std::string& ffmpeg, const std::filesystem::path& path);

// Configures the tools, then decodes the whole file through the converter path, for a session
// to share. Throws AudioError "ffmpeg não encontrado. ..." when no ffmpeg is found, and
// AudioError when the file cannot be decoded.
std::shared_ptr<const DecodedAudio> audio_carregado(const std::filesystem::path& path);

}  // namespace marloft::audio
