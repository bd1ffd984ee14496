// Writing decoded audio to files: WAV written directly, MP3 and the other formats encoded by
// ffmpeg fed raw PCM on its stdin. Every writer replaces a file at the destination only once the
// new one is complete (util/atomic_file.h): a failure, a disk that fills up included, leaves no
// partial file and the old one intact. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "audio/cut_lists.h"
#include "audio/decoded_audio.h"

namespace marloft::audio {

// The header of a 16-bit PCM WAV file holding `data_bytes` of samples at that rate and channel
// count, as write_wav writes it. Throws AudioError when the audio is too long for a WAV file.
std::string wav_header(int sample_rate, int channels, std::uint64_t data_bytes);

// 16-bit PCM WAV (WAVE_FORMAT_EXTENSIBLE above two channels). Throws
// std::filesystem::filesystem_error when the file cannot be written, AudioError when the audio
// is too long for a WAV file.
void write_wav(const DecodedAudio& audio, const std::filesystem::path& destination);

// MP3 at `bitrate` (ffmpeg's notation, such as "192k"), encoded by the ffmpeg at `ffmpeg`, with
// `chapters` as write_in_format writes them.
// Throws AudioError when ffmpeg cannot run or fails (a bad bitrate), and
// std::filesystem::filesystem_error when the file cannot be created or written whole (an
// unwritable folder, a full disk). Where the system offers no memory files (memory_file.h),
// ffmpeg writes the file itself and a write it could not finish is an AudioError.
void write_mp3(const DecodedAudio& audio, const std::filesystem::path& destination,
               const std::string& bitrate, const std::string& ffmpeg,
               const std::vector<Chapter>& chapters = {});

// Whether write_in_format takes `fmt`.
bool is_audio_format(std::string_view fmt);

// The audio in the format named by `fmt`: "mp3" is MP3 at `bitrate`, "wav" is WAV; "ogg",
// "opus", "aac", "m4a" and "flac" are encoded by ffmpeg at `bitrate` where the codec uses one,
// "aiff" is PCM. The name comes from the user's settings and chooses what ffmpeg writes, so only
// these single-file audio formats are accepted; any other name throws AudioError
// "Formato de áudio não suportado: NAME".
// `chapters` (frames of `audio`) go into the encoded formats through ffmpeg's metadata input, and
// each muxer writes those its format holds: ID3v2 CHAP frames with a CTOC in MP3, the chapter
// track of M4A, the comments of Opus. WAV, written here directly, and the others as ffmpeg
// writes them (Vorbis in Ogg, FLAC, ADTS AAC, AIFF) carry none.
void write_in_format(const DecodedAudio& audio, const std::filesystem::path& destination,
                     const std::string& fmt, const std::string& bitrate, const std::string& ffmpeg,
                     const std::vector<Chapter>& chapters = {});

}  // namespace marloft::audio
