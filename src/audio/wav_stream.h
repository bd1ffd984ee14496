// Reading the WAV stream that ffmpeg writes to a pipe into decoded audio: the header first, then
// PCM, held back until the buffer is sized from the duration that ffmpeg states on stderr, then
// appended to it. Reserving the buffer whole means it is never moved while it grows, so the
// peak memory of a decode stays close to the size of the PCM. Internal to the engine; one
// object per decode, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "audio/decoded_audio.h"
#include "util/page_preparer.h"

namespace marloft::audio {

// What the line "  Duration: 01:02:03.45, start: ..." of ffmpeg's description of its input
// says. `seen` once the whole line has arrived; `seconds` absent for "N/A" or an unreadable time.
struct StatedDuration {
    bool seen = false;
    std::optional<double> seconds;
};
StatedDuration find_duration(std::string_view description);

// How much of ffmpeg's description of its input is read for the duration line, which is near the
// top of a few kilobytes.
inline constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

// ffmpeg's stderr, read for its description of the input up to the duration line (or up to
// kMaxDescriptionBytes, past which no duration is looked for).
class DurationWatch {
  public:
    // The next block of stderr, cut anywhere. True when this block settled the duration.
    bool watch(std::string_view stderr_bytes);
    const StatedDuration& stated() const { return stated_; }

  private:
    std::string description_;  // stderr until the duration line
    StatedDuration stated_;
};

// What the header of a 16-bit PCM WAV stream says, and where its PCM begins.
struct WavFormat {
    int rate = 0;
    int channels = 0;
    std::size_t data_offset = 0;  // bytes of header before the first sample
};
// The format once `head` (the stream's first bytes) holds the header up to the "data" chunk;
// absent while more bytes are needed. Throws AudioError for a header that is not 16-bit PCM WAV,
// or that grows past any that ffmpeg writes.
std::optional<WavFormat> parse_wav_header(std::string_view head);

// The message for audio whose PCM would not fit in `limit` bytes: the size it needs (`needed`,
// stated or counted) and what to do.
std::string too_long_for_memory(std::uint64_t needed, std::uint64_t limit);
// Throws AudioError(too_long_for_memory(...)) when `seconds` of PCM at `rate` and `channels`
// would pass `limit` bytes: a file that claims more than fits is refused from its claim.
void refuse_stated_past(double seconds, int rate, int channels, std::uint64_t limit);

// The seconds of PCM a buffer is sized for when ffmpeg states `stated` seconds: containers round
// their duration, and a decoder may add a frame.
inline double reserved_seconds(double stated) {
    return stated * 1.002 + 1.0;
}

// The WAV header that ffmpeg writes to a pipe is a few dozen bytes, plus any metadata chunk: a
// longer one is refused.
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;

class WavStreamReader {
  public:
    // `max_pcm_bytes` bounds the decoded PCM. A stream whose stated duration, rate and channel
    // count add up to more is refused as soon as the three are known, before any buffer is
    // sized; one that claims less but keeps coming is refused once it passes the bound. Both
    // throw AudioError(too_long_for_memory(...)).
    explicit WavStreamReader(
        std::uint64_t max_pcm_bytes = std::numeric_limits<std::uint64_t>::max())
        : max_pcm_bytes_(max_pcm_bytes) {}
    // Waits for the helper that prepares the buffer, if one still runs.
    ~WavStreamReader();
    WavStreamReader(const WavStreamReader&) = delete;
    WavStreamReader& operator=(const WavStreamReader&) = delete;

    // The next block of the stream, cut anywhere. Throws AudioError for a header that is not
    // 16-bit PCM WAV.
    void feed(std::string_view bytes);
    // The next block of ffmpeg's stderr, cut anywhere.
    void watch(std::string_view stderr_bytes);
    // The audio once the stream has ended. Throws AudioError when no PCM header came.
    DecodedAudio finish();
    // The time of the PCM received so far against the stated duration, at most 1; absent
    // before the header and the duration are known, or when no duration was stated.
    std::optional<double> share_received() const;

  private:
    void settle();
    void reserve();
    void append_pcm(std::string_view bytes);
    void stop_preparing();

    std::uint64_t max_pcm_bytes_;
    std::string pending_;  // the header, then PCM not yet in the buffer
    DurationWatch duration_;
    bool in_data_ = false;
    bool settled_ = false;
    int rate_ = 0;
    int channels_ = 0;
    PcmSamples samples_;
    char odd_byte_ = 0;
    bool has_odd_byte_ = false;
    // Faults the reserved buffer in ahead of the PCM, on another core.
    std::optional<util::PagePreparer> preparing_;
};

}  // namespace marloft::audio
