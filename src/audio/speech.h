// Speech detection: the stretches of a file between the silences that ffmpeg's silencedetect
// filter reports, bounded by the probed duration. The file is never decoded into this program:
// ffmpeg filters it into its null output and only its diagnostic text comes back. Any thread;
// several detections may run at once, sharing only the tool paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/millis.h"

namespace marloft::audio {

// Audio between two silences, in whole milliseconds from the start of the file. May be of zero
// length when its bounds were less than 1 ms apart.
struct SpeechBlock {
    Millis start = 0;
    Millis end = 0;
    bool operator==(const SpeechBlock&) const = default;
};
using SpeechBlocks = std::vector<SpeechBlock>;

// Silences as (start, end) in seconds, in time order: what the page snaps clip edges to.
using Silences = std::vector<std::pair<double, double>>;

// The silence level used when none is given, in dB.
inline constexpr double kDefaultSilenceThreshold = -35.0;

// The level below which the split at pauses hears silence: a number of dB used as given (absent:
// kDefaultSilenceThreshold), or `automatic`, read from the recording itself (pause_detector.h).
struct SilenceLevel {
    std::optional<double> db;
    bool automatic = false;
};

// The speech blocks of `path`, in time order. `min_pause` is the shortest silence that counts
// (seconds); `thresh` the level below which audio is silence (dB), -35 when absent and used as
// given otherwise, 0 included. Throws AudioError: ffmpeg missing (the resolver's message),
// ffmpeg failing ("Falha ao analisar o áudio com ffmpeg."), an absent pause, a report that
// cannot be read, or a failed duration probe.
SpeechBlocks detectar_fala(const std::filesystem::path& path, std::optional<double> min_pause,
                           std::optional<double> thresh);

// detectar_fala and the decoding of the same file (audio_carregado) together, the file read and
// decoded once. The silences are those of the same detector on the decoded 16-bit PCM
// (silence_scan.h), which decides like the filter on the file's own samples except for a sample
// within one 16-bit step of the level; for settings that scan does not follow, the filter itself
// watches the decode. The duration comes from the same probe as detectar_fala's, run beside the
// decode (ffmpeg states its input's duration only to the hundredth of a second). The failures
// are those of the two calls one after the other: a failing ffmpeg gives "Falha ao analisar o
// áudio com ffmpeg.". PCM that would pass `max_pcm_bytes` is refused as audio_carregado refuses
// it. `on_progress` receives the share decoded.
struct SpeechAndAudio {
    SpeechBlocks blocks;
    std::shared_ptr<const DecodedAudio> audio;
    Silences silences;    // silences_of the detector's report
    double duration = 0;  // the probed duration that bounds the blocks
};
SpeechAndAudio detect_speech_and_decode(
    const std::filesystem::path& path, std::optional<double> min_pause,
    std::optional<double> thresh,
    std::uint64_t max_pcm_bytes = std::numeric_limits<std::uint64_t>::max(),
    const std::function<void(double)>& on_progress = {});

// The file decoded as detect_speech_and_decode decodes it when it finds the silences in the PCM
// (in two parts at once where that pays), with the duration probed beside the decode. A failing
// ffmpeg gives "Falha ao analisar o áudio com ffmpeg.".
struct ProbedAudio {
    std::shared_ptr<const DecodedAudio> audio;
    double duration = 0;
};
ProbedAudio decode_with_duration(
    const std::filesystem::path& path,
    std::uint64_t max_pcm_bytes = std::numeric_limits<std::uint64_t>::max(),
    const std::function<void(double)>& on_progress = {});

// The speech blocks and silences of audio already decoded: silence_scan.h's equal of ffmpeg's
// silencedetect on the PCM (for settings it does not follow, the filter itself, fed the PCM
// through its stdin as a WAV stream; pcm_pipe.h), with the same reading of the report as
// detect_speech_and_decode, and the audio's own length as the duration. Throws AudioError as
// detectar_fala does; `on_progress` receives the share of the PCM done.
//
struct SpeechAndSilences {
    SpeechBlocks blocks;
    Silences silences;
};
// `duration`, when given, bounds the blocks instead of the audio's length: the probed duration
// that the first detection on the file used, so that the blocks are exactly that detection's.
SpeechAndSilences detect_speech_in_pcm(const DecodedAudio& audio, std::optional<double> min_pause,
                                       std::optional<double> thresh,
                                       std::optional<double> duration = std::nullopt,
                                       const std::function<void(double)>& on_progress = {});

// ---- the pure steps, exposed so that recorded output can be checked ----

// The audio's length in seconds, frame-exact: the duration the detection on PCM uses.
double pcm_duration(const DecodedAudio& audio);

// "silencedetect=noise=<thresh>dB:d=<pause>", numbers in the locale-free "%g" form.
std::string silencedetect_filter(double thresh, double min_pause);

// What silencedetect reported: complete silences (start, end) in seconds, in order, and the
// start of a silence still open when the output ended (the file ends in silence).
struct SilenceReport {
    std::vector<std::pair<double, double>> silences;
    std::optional<double> open_start;
};

// Reads ffmpeg's standard-error bytes line by line (invalid UTF-8 replaced, every Unicode line
// end honoured). A line with "silence_start:" opens a silence (replacing an open one); a line
// with "silence_end:" closes the open one, and is ignored when none is open. Throws AudioError
// when a marker is followed by nothing or by a word that is not a number.
SilenceReport parse_silencedetect(std::string_view diagnostic);

// The blocks between the reported silences, from 0 to `duration` seconds; nothing from a
// silence still open at the end on is a block. Bounds are truncated to milliseconds.
SpeechBlocks speech_blocks(const SilenceReport& report, double duration);

// The reported silences, with one still open at the end closed at `duration` (the file ends in
// silence), in order.
Silences silences_of(const SilenceReport& report, double duration);

// ---- the filter itself

// ffmpeg's silencedetect itself on decoded audio, fed the PCM through its stdin as a WAV stream
// (pcm_pipe.h): what scan_silences equals, and what detect_speech_in_pcm runs for settings that
// the scan does not follow. Needs the tools configured (_configurar_ffmpeg). Throws AudioError
// "Falha ao analisar o áudio com ffmpeg." when ffmpeg fails.
SilenceReport silencedetect_pcm(const DecodedAudio& audio, double thresh, double min_pause,
                                const std::function<void(double)>& on_progress = {});

}  // namespace marloft::audio
