// Following the WAV stream that an ffmpeg child writes into a memory file (util/memory_file.h)
// instead of a pipe: the stream's format once its header is there, the PCM written so far, the
// duration that ffmpeg states on stderr, and the same bounds as WavStreamReader, then the audio
// as a view of the file. Internal to the engine; one object per child, used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/decoded_audio.h"
#include "audio/wav_stream.h"
#include "util/memory_file.h"

namespace marloft::audio {

class WavInFile {
  public:
    // The child's stream starts `start` bytes into `file`. `max_pcm_bytes` bounds its PCM as
    // WavStreamReader bounds it.
    WavInFile(const util::MemoryFile& file, std::uint64_t start, std::uint64_t max_pcm_bytes)
        : file_(file), start_(start), max_pcm_bytes_(max_pcm_bytes) {}

    // Looks how far the child has written; true when it wrote more since the last look. Throws
    // AudioError for a header that is not 16-bit PCM WAV, and AudioError(too_long_for_memory)
    // once the stated duration or the PCM written passes the bound.
    bool look();
    // The next block of ffmpeg's stderr, cut anywhere.
    void watch(std::string_view stderr_bytes);

    // Absent until the header has been written.
    const std::optional<WavFormat>& format() const { return format_; }
    const StatedDuration& stated() const { return duration_.stated(); }
    // Where the PCM starts in the file; the format must be known.
    std::uint64_t pcm_start() const { return start_ + format_->data_offset; }
    // The bytes of PCM written so far, as of the last look.
    std::uint64_t pcm_bytes() const;
    // The time of the PCM written against the stated duration, at most 1; absent before the
    // header and the duration are known, or when no duration was stated.
    std::optional<double> share_written() const;

    // Once the child has ended: the audio as a view of the file, whole frames only. Throws
    // AudioError when no header came, or as look() does.
    DecodedAudio finish();

  private:
    void check_bounds() const;

    const util::MemoryFile& file_;
    const std::uint64_t start_;
    const std::uint64_t max_pcm_bytes_;
    std::uint64_t written_ = 0;  // bytes of the stream, header included, as of the last look
    std::optional<WavFormat> format_;
    DurationWatch duration_;
};

}  // namespace marloft::audio
