// Decoded audio: a whole file as interleaved 16-bit PCM in memory, addressed in integer
// milliseconds. Immutable once made; sessions share it as std::shared_ptr<const DecodedAudio>,
// and any number of threads may read one value at once. Every operation yields new audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/millis.h"

namespace marloft::audio {

class DecodedAudio {
  public:
    // Throws std::invalid_argument unless rate and channels are positive and the samples hold
    // whole frames.
    DecodedAudio(int sample_rate, int channels, std::vector<std::int16_t> samples);

    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    std::size_t frames() const { return samples_.size() / static_cast<std::size_t>(channels_); }

    // All samples in one flat sequence, the channels of a frame one after another.
    const std::vector<std::int16_t>& samples() const { return samples_; }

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

    // New audio holding this audio and then `other`. Throws std::invalid_argument when the
    // sample rates or channel counts differ.
    DecodedAudio concatenated(const DecodedAudio& other) const;

  private:
    std::size_t frame_at_ms(Millis ms) const;
    void fade_in_place(Millis ms, bool at_start);

    int sample_rate_;
    int channels_;
    std::vector<std::int16_t> samples_;
};

// The pieces one after another in one new audio, allocated once. Throws std::invalid_argument
// when `pieces` is empty or their formats differ.
DecodedAudio concatenate(const std::vector<DecodedAudio>& pieces);

// Decodes the whole file at `path` through the ffmpeg executable `ffmpeg`, keeping the source's
// sample rate and channel count. Throws AudioError when ffmpeg cannot be started or cannot
// decode the file. Runs two child processes (a duration probe, then the decoder).
DecodedAudio decode_audio(const std::string& ffmpeg, const std::filesystem::path& path);

}  // namespace marloft::audio
