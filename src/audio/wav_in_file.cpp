// A WAV stream in a memory file. See wav_in_file.h.
#include "audio/wav_in_file.h"

#include <algorithm>

#include "audio/error.h"

namespace marloft::audio {

bool WavInFile::look() {
    const std::uint64_t offset = file_.offset();
    const std::uint64_t written = offset > start_ ? offset - start_ : 0;
    const bool more = written != written_;
    written_ = written;
    if (!format_ && written_ > 0) {
        // One byte past the longest header accepted is enough for parse_wav_header to refuse.
        const auto head = file_.read(start_, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 written_, kMaxHeaderBytes + 1)));
        format_ = parse_wav_header(head);
    }
    check_bounds();
    return more;
}

void WavInFile::watch(std::string_view stderr_bytes) {
    if (duration_.watch(stderr_bytes)) check_bounds();
}

std::uint64_t WavInFile::pcm_bytes() const {
    if (!format_ || written_ < format_->data_offset) return 0;
    return written_ - format_->data_offset;
}

std::optional<double> WavInFile::share_written() const {
    if (!format_ || !duration_.stated().seconds || !(*duration_.stated().seconds > 0))
        return std::nullopt;
    const double seconds =
        static_cast<double>(pcm_bytes()) / 2.0 / format_->channels / format_->rate;
    return std::min(1.0, seconds / *duration_.stated().seconds);
}

void WavInFile::check_bounds() const {
    if (!format_) return;
    // The stated length, as soon as it and the format are known: a file that claims more than
    // fits is refused before much of it is decoded.
    const auto& stated = duration_.stated();
    if (stated.seconds && *stated.seconds > 0)
        refuse_stated_past(*stated.seconds, format_->rate, format_->channels, max_pcm_bytes_);
    // One that claimed less (or nothing) but keeps coming stops at the same bound.
    if (pcm_bytes() > max_pcm_bytes_)
        throw AudioError(too_long_for_memory(pcm_bytes(), max_pcm_bytes_));
}

DecodedAudio WavInFile::finish() {
    look();
    if (!format_) throw AudioError("O ffmpeg não produziu áudio.");
    const auto frame_bytes = static_cast<std::uint64_t>(format_->channels) * 2;
    const std::uint64_t frames = pcm_bytes() / frame_bytes;
    const std::uint64_t end = pcm_start() + frames * frame_bytes;
    // The whole file up to the last frame, so that the view's first page is the file's first.
    return DecodedAudio(format_->rate, format_->channels,
                        util::MappedFiles::map({{&file_, 0, end}}),
                        static_cast<std::size_t>(pcm_start()),
                        static_cast<std::size_t>(frames * format_->channels));
}

}  // namespace marloft::audio
