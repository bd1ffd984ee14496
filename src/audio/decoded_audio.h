// Decoded audio: a whole file as interleaved 16-bit PCM in memory, addressed in integer
// milliseconds. Immutable once made; sessions share it as std::shared_ptr<const DecodedAudio>,
// and any number of threads may read one value at once. Every operation yields new audio. The
// samples lie in a buffer of its own, or, for a file decoded into memory files, in a view of
// them that it owns (util/memory_file.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/error.h"
#include "audio/millis.h"
#include "util/memory_file.h"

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

// The samples of decoded audio as a view, equal to any sequence of the same samples.
class SampleView : public std::span<const std::int16_t> {
  public:
    using std::span<const std::int16_t>::span;
    SampleView(std::span<const std::int16_t> samples) : span(samples) {}
    template <class Samples>
    friend bool operator==(SampleView view, const Samples& other) {
        return std::ranges::equal(view, other);
    }
};

class DecodedAudio {
  public:
    // Throws std::invalid_argument unless rate and channels are positive and the samples hold
    // whole frames.
    DecodedAudio(int sample_rate, int channels, PcmSamples samples);
    // The same over `count` samples that lie `at` bytes into `view`, which it takes over. `at`
    // must be even.
    DecodedAudio(int sample_rate, int channels, util::MappedFiles view, std::size_t at,
                 std::size_t count);
    // A copy holds its samples in a buffer of its own, whatever the original's lie in.
    DecodedAudio(const DecodedAudio& other);
    DecodedAudio& operator=(const DecodedAudio& other);
    DecodedAudio(DecodedAudio&& other) noexcept;
    DecodedAudio& operator=(DecodedAudio&& other) noexcept;
    ~DecodedAudio() = default;

    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    std::size_t frames() const { return samples_.size() / static_cast<std::size_t>(channels_); }

    // All samples in one flat sequence, the channels of a frame one after another.
    SampleView samples() const { return std::span<const std::int16_t>(samples_); }
    // The samples that its storage has room for: the buffer's capacity, or the view's samples.
    std::size_t room() const { return mapped_ ? samples_.size() : own_.capacity(); }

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
    void check() const;

    int sample_rate_;
    int channels_;
    PcmSamples own_;                           // the samples, when in a buffer of its own
    std::optional<util::MappedFiles> mapped_;  // or the view they lie in
    std::span<std::int16_t> samples_;          // the samples, in one or the other
};

// What a decode may do besides filling the buffer. Callbacks run on the decoding thread.
struct DecodeOptions {
    // An audio filter that only watches (such as silencedetect), run on the same decode; it
    // must leave the samples as they are. Its report arrives on stderr, through on_stderr.
    std::string watch_filter;
    // Every block of ffmpeg's stderr as it arrives.
    std::function<void(std::string_view)> on_stderr;
    // The share of the file decoded so far, 0 to 1: the time of the PCM received against the
    // duration that ffmpeg states for its input. Not called when it states none.
    std::function<void(double)> on_progress;
    // The decoded PCM may take at most this many bytes; past it the decode throws AudioError.
    std::uint64_t max_pcm_bytes = std::numeric_limits<std::uint64_t>::max();
};

// ffmpeg ran but exited with a failure; what() tells why, for the user.
class DecodeFailed : public AudioError {
  public:
    using AudioError::AudioError;
};

// Decodes the whole file at `path` through the ffmpeg executable `ffmpeg`, keeping the source's
// sample rate and channel count. Throws AudioError when ffmpeg cannot be started, DecodeFailed
// when it cannot decode the file, and AudioError when its PCM would pass
// `options.max_pcm_bytes` (refused from the stated length before decoding when the file states
// one; see WavStreamReader). Runs one ffmpeg child process. Where the system offers memory
// files, the PCM goes into one instead of through a pipe, and the audio is a view of it.
DecodedAudio decode_audio(const std::string& ffmpeg, const std::filesystem::path& path,
                          const DecodeOptions& options = {});

// Whether decodes write their PCM into memory files where the system offers them (the default),
// or always through a pipe, as they do where it offers none. Tests turn them off to check the
// pipe's way on this system too. Any thread.
bool memory_files_enabled();
void set_memory_files_enabled(bool enabled);

// Below this length decode_audio_in_parts gains nothing. Each ffmpeg child costs about 0.15 s
// of CPU to start before it decodes anything, and on two cores the whole decode already keeps
// the second core partly busy (the pipe and the buffer's pages); measured on MP3, a ten-minute
// file took as long in parts as whole, twenty minutes 0.9 of the time, an hour 0.73.
inline constexpr double kMinSecondsInParts = 15 * 60;

// How decode_audio_in_parts went, for those who measure it or test it.
struct PartsReport {
    bool joined = false;        // the two parts made the audio
    std::string whole_because;  // otherwise, why one whole decode made it
    // When joined: where the second part's first frame turned out to be, less where its seek
    // asked for, in frames (seeks in compressed files land near the time asked for).
    std::int64_t seek_error_frames = 0;
};

// The same audio as decode_audio, sample for sample, in about half the wall time on a machine
// with a core to spare: two ffmpeg children decode the two halves of the file at once, and
// their PCM is joined at a place where both are proven to give the same samples. When the join
// cannot be proven (the decoder's output after a seek never settles to the whole decode's, the
// middle of the file is silent, a part fails) or the file is short, it makes one whole decode
// with decode_audio instead; so its errors are decode_audio's. `duration_seconds` is the
// file's duration as ffprobe states it. `options.watch_filter` needs one run that sees every
// sample, and a decode with one is made whole; `options.on_stderr` sees only the stderr of a
// decode that was whole from its start; `options.on_progress` may be called from either part's
// thread, never from two at once, and ends at 1.
// A cancel of the calling thread's job (util/job.h) ends both children and throws
// util::Cancelled. The audio is one buffer of its final size, or one view of the parts' memory
// files, so the peak memory stays close to the PCM's size, as with decode_audio.
// Files shorter than `min_seconds` are decoded whole (as are those under a minute, whatever
// it says). `b_seek_shift`, for tests, makes B seek that many seconds past the time planned, as
// a decoder whose seek lands off the time asked for would.
DecodedAudio decode_audio_in_parts(const std::string& ffmpeg, const std::filesystem::path& path,
                                   double duration_seconds, const DecodeOptions& options = {},
                                   PartsReport* report = nullptr,
                                   double min_seconds = kMinSecondsInParts,
                                   double b_seek_shift = 0);
// The same, with the duration still on its way (ffprobe running beside): where the system
// offers memory files, the first part starts at once and, when the duration comes short, or
// comes as an exception, carries on as the whole decode; elsewhere the duration is waited for
// first. Its failure is not this decode's: the file is then decoded whole.
DecodedAudio decode_audio_in_parts(const std::string& ffmpeg, const std::filesystem::path& path,
                                   std::shared_future<double> duration,
                                   const DecodeOptions& options = {}, PartsReport* report = nullptr,
                                   double min_seconds = kMinSecondsInParts,
                                   double b_seek_shift = 0);

// Configures the tools, then decodes the whole file through the converter path, for a session
// to share. Throws AudioError "ffmpeg não encontrado. ..." when no ffmpeg is found, AudioError
// when the file cannot be decoded, and AudioError when its PCM would pass `max_pcm_bytes`.
// `on_progress` receives the share of the file decoded.
// `duration_seconds`, the file's duration as probed, lets a long file be decoded in two parts
// at once (decode_audio_in_parts), with the same result.
std::shared_ptr<const DecodedAudio> audio_carregado(
    const std::filesystem::path& path,
    std::uint64_t max_pcm_bytes = std::numeric_limits<std::uint64_t>::max(),
    const std::function<void(double)>& on_progress = {},
    std::optional<double> duration_seconds = std::nullopt);

}  // namespace marloft::audio
