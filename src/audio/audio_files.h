// Writing decoded audio to files: WAV written directly, MP3 and the other formats encoded by
// ffmpeg fed raw PCM on its stdin. Every writer replaces a file at the destination only once the
// new one is complete (output_file.h): a failure leaves no partial file and the old one intact.
// Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "audio/decoded_audio.h"

namespace marloft::audio {

// 16-bit PCM WAV (WAVE_FORMAT_EXTENSIBLE above two channels). Throws
// std::filesystem::filesystem_error when the file cannot be written, AudioError when the audio
// is too long for a WAV file.
void write_wav(const DecodedAudio& audio, const std::filesystem::path& destination);

// MP3 at `bitrate` (ffmpeg's notation, such as "192k"), encoded by the ffmpeg at `ffmpeg`.
// Throws AudioError when ffmpeg cannot run or fails (a bad bitrate, an unwritable folder).
void write_mp3(const DecodedAudio& audio, const std::filesystem::path& destination,
               const std::string& bitrate, const std::string& ffmpeg);

// The audio in the format named by `fmt`: "mp3" is MP3 at `bitrate`, "wav" is WAV; "ogg",
// "opus", "aac", "m4a" and "flac" are encoded by ffmpeg at `bitrate` where the codec uses one,
// "aiff" is PCM. The name comes from the user's settings and chooses what ffmpeg writes, so only
// these single-file audio formats are accepted; any other name throws AudioError
// "Formato de áudio não suportado: NAME".
void write_in_format(const DecodedAudio& audio, const std::filesystem::path& destination,
                     const std::string& fmt, const std::string& bitrate, const std::string& ffmpeg);

}  // namespace marloft::audio
