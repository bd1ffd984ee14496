// What an upload holds, read by ffprobe before anything else is done with it: its container,
// its streams and the duration its header states. It tells a file that is not audio at all (a
// text, an image, a document, whatever its extension says) from one that is, before a byte of it
// goes anywhere, and lets a header that promises more audio than the file holds be reported.
// Any thread; several probes may run at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace marloft::audio {

// The user's messages for a file that holds no audio to work on.
extern const char* const kNotAudio;      // no format that ffprobe reads
extern const char* const kNoAudioTrack;  // a container with streams, none of them audio

struct MediaProbe {
    std::string format;  // ffprobe's name of the container: "mp3", "mov,mp4,m4a,3gp,3g2,mj2"...
    std::optional<double> duration;   // as the container states it; absent when it states none
    bool duration_estimated = false;  // guessed by the demuxer from the bitrate and the size
    std::string audio_codec;          // of the first audio stream
    int audio_streams = 0;
    int other_streams = 0;  // video (a cover picture included), subtitles, data
};

// Probes the file with the upload restrictions of tools.h. Throws AudioError: kUnacceptedFormat
// for a format refused there (a playlist, and also a text or an image, whose demuxers are not
// among an upload's), kNotAudio when ffprobe cannot read the file, kNoAudioTrack when it holds
// no audio stream, and the tools' own messages when ffprobe is missing, cannot run or stalls.
// No message names the file: uploads live under temp names the user never chose.
MediaProbe probe_media(const std::filesystem::path& path);

// When the decoded audio (`read_seconds` long) falls well short of what the header states, the
// warning for the user, in Portuguese, with both lengths ("O arquivo parece incompleto: ...").
// None when the lengths agree, when the header states none, or when the demuxer only estimated
// it (then it was computed from the size the file has, and says nothing about a lost end).
std::optional<std::string> incomplete_file_warning(const MediaProbe& probe, double read_seconds);

// Seconds as the user reads a length: "0:49", "1:38", "1:02:05" (whole seconds, rounded).
std::string length_text(double seconds);

}  // namespace marloft::audio
