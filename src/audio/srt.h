// The SubRip and WebVTT subtitle writers: one cue per clip, UTF-8 without a byte-order mark, the
// system's native line breaks. Any thread; concurrent writes to one path are the callers' concern.
#pragma once

#include <filesystem>
#include <string>

#include "audio/clip.h"

namespace marloft::audio {

// Seconds as HH:MM:SS,mmm: milliseconds rounded half to even on the exact double product
// seconds * 1000; hours take as many digits as they need (at least two). A negative time is
// written as "-" before the form of its magnitude. Throws std::invalid_argument for a time
// that is not finite or does not fit in 64-bit milliseconds.
std::string ts(double seconds);

// The SRT text of `clips`, numbered from 1 in list order, with `line_break` between lines
// (and in place of every LF inside a text). Times and texts are written unchanged.
std::string srt_text(const Clips& clips, std::string_view line_break);

// Writes srt_text(clips, native line break) to `destination`, replacing a file there; an empty list
// gives a file of 0 bytes. Creates no folders. Throws std::filesystem::filesystem_error when the
// file cannot be written; a file already there is then left as it was.
void escrever_srt(const Clips& clips, const std::filesystem::path& destination);

// The WebVTT text of the same cues: the "WEBVTT" header, then each cue as
// "HH:MM:SS.mmm --> HH:MM:SS.mmm" and its non-empty lines (an empty one would end the cue),
// "&", "<" and ">" written as references.
std::string vtt_text(const Clips& clips, std::string_view line_break);

// Writes vtt_text(clips, native line break) to `destination` as escrever_srt writes SRT.
void escrever_vtt(const Clips& clips, const std::filesystem::path& destination);

}  // namespace marloft::audio
