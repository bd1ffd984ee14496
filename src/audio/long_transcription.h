// Transcribing a file of any length, and only its audio. The file is probed here first
// (media_probe.h): one that holds no audio fails before anything is sent. The transcription
// service refuses request bodies above a cap (25 MB on its free tier), and an hour of speech as
// an ordinary MP3 is twice that. A file of plain audio in a format the service reads well, under
// the cap, is sent as it is; any other (a video, a cover picture beside the sound, an uncommon
// codec, a file past the cap) is first made compact (its first audio stream alone, mono, 16 kHz,
// Opus at a speech bitrate) and sent that way; when even that is above the cap, the compact audio
// is cut at pauses into pieces under the cap, which are transcribed one after another and joined
// with their times shifted by each piece's start, so that the result reads as one transcription.
// The compact file and the pieces live in the process's private temp folder and are removed
// whatever happens. Any thread; several calls may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/clip.h"
#include "audio/decoded_audio.h"
#include "audio/media_probe.h"
#include "audio/transcription.h"

namespace marloft::audio {

// What transcrever_arquivo sends when the file is too large for one request.
inline constexpr int kCompactSampleRate = 16000;
inline constexpr const char* kCompactBitrate = "24k";

// transcrever_groq for a file of any size, as described above. Progress goes to the calling
// thread's job as the share of pieces done. Throws AudioError: an empty key before any child
// process runs, the probe's refusals (media_probe.h), the failures of transcrever_groq (a
// piece's failure names the piece and its times, and keeps its kind), a file that ffmpeg
// cannot make compact, or a piece that stays above the cap. Never returns a partial result.
Clips transcrever_arquivo(const std::filesystem::path& path, const std::string& api_key,
                          const std::optional<std::string>& language = std::nullopt,
                          const std::string& model = GROQ_DEFAULT_MODEL);
// The same for a file already probed, by a caller that needs the probe for its own ends.
Clips transcrever_arquivo(const std::filesystem::path& path, const MediaProbe& probe,
                          const std::string& api_key,
                          const std::optional<std::string>& language = std::nullopt,
                          const std::string& model = GROQ_DEFAULT_MODEL);

// The same for audio already decoded: the PCM is made compact by ffmpeg reading it from its
// stdin (pcm_pipe.h), then takes the road of a compact file above, pieces included, so that the
// cap holds whatever the length. An empty key fails before any child process runs.
Clips transcribe_pcm(const DecodedAudio& audio, const std::string& api_key,
                     const std::optional<std::string>& language = std::nullopt,
                     const std::string& model = GROQ_DEFAULT_MODEL);

namespace detail {

Clips transcribe_pcm(const GroqEndpoint& endpoint, const DecodedAudio& audio,
                     const std::string& api_key, const std::optional<std::string>& language,
                     const std::string& model);

Clips transcrever_arquivo(const GroqEndpoint& endpoint, const std::filesystem::path& path,
                          const std::string& api_key, const std::optional<std::string>& language,
                          const std::string& model);
Clips transcrever_arquivo(const GroqEndpoint& endpoint, const std::filesystem::path& path,
                          const MediaProbe& probe, const std::string& api_key,
                          const std::optional<std::string>& language, const std::string& model);

// How a probed file may go to the service unchanged, named for its format there: one audio
// stream and nothing else, in a container and codec that the service reads (MP3, WAV of plain
// PCM, FLAC, Ogg with Opus, Vorbis or FLAC, M4A with AAC). None when it must go compact.
std::optional<UploadedAs> sent_as_it_is(const MediaProbe& probe);

// The road of a compact file (Opus in Ogg at `compact`, inside `folder`, where its pieces go):
// one request when it fits in `room` bytes, else pieces cut at pauses.
Clips transcribe_compact(const GroqEndpoint& endpoint, const std::filesystem::path& compact,
                         const std::filesystem::path& folder, std::uint64_t room,
                         const std::string& api_key, const std::optional<std::string>& language,
                         const std::string& model);

// Where to cut audio of `duration` seconds so that no piece is longer than `longest`: at the
// middle of the latest pause that ends a piece of at least half of `longest`, or at `longest`
// itself where no such pause is. `pauses` are (start, end) in seconds, in order. The cut
// times, in order, without 0 and the end.
std::vector<double> piece_cuts(const std::vector<std::pair<double, double>>& pauses,
                               double duration, double longest);

}  // namespace detail

}  // namespace marloft::audio
