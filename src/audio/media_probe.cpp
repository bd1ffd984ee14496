// The upload's probe. See media_probe.h.
#include "audio/media_probe.h"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/tools.h"
#include "util/json_values.h"
#include "util/launcher.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace marloft::audio {

namespace {

// The header's length and the audio read may differ by the encoder's delay and padding, a
// frame or two; a file that lost its end misses far more than this.
constexpr double kMissingShare = 0.03;
// The floor that decides for short files: three percent of 10 s is only 0.3 s, within what padding
// can explain. Past about 33 s the share is the larger of the two and decides instead.
constexpr double kMissingSeconds = 1.0;

// ffmpeg's words when a demuxer computed the duration from the bitrate and the file's size.
constexpr std::string_view kEstimated = "Estimating duration from bitrate";

const util::Json* member_of(const util::Json& json, std::string_view key) {
    return util::find_member(json, key);
}

// A missing key and a value that is not a string both come back as an empty string, so callers
// need no separate check.
std::string text_member(const util::Json& json, std::string_view key) {
    const util::Json* value = member_of(json, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// Without the header's extern declaration this const pointer would be local to this file.
const char* const kNotAudio =
    "O arquivo não parece ser de áudio (ou está danificado): nenhum formato de áudio foi "
    "reconhecido no conteúdo dele, qualquer que seja a extensão do nome. Envie um arquivo de "
    "áudio (MP3, WAV, M4A, OGG, FLAC ou outro formato comum).";

const char* const kNoAudioTrack =
    "O arquivo não tem áudio: não há nele nenhuma faixa de som, só imagem, legendas ou dados. "
    "Envie um arquivo de áudio, ou um vídeo com som.";

MediaProbe probe_media(const std::filesystem::path& path) {
    _configurar_ffmpeg();
    const std::string prober = prober_path();
    if (prober.empty())
        throw AudioError("ffprobe não encontrado. Coloque ffprobe.exe na pasta do app.");

    // "warning" keeps the demuxer's note that it only estimated the duration.
    std::vector<std::string> argv = {prober, "-v", "warning"};
    for (auto& option : upload_input_options()) argv.push_back(std::move(option));
    for (const char* arg :
         {"-show_entries", "format=format_name,duration:stream=codec_type,codec_name", "-of",
          "json"})
        argv.emplace_back(arg);
    argv.push_back(tool_path_argument(path));
    // Nothing in this function throws the header's errors for a refused format or a stall, so
    // those come out of the calls it makes; a nonzero exit code that reaches the next check means
    // an unreadable file.
    const util::CapturedRun run = run_upload_probe(argv);
    // ffprobe's own words name the file (a temp name) and are English: the message says what
    // they mean instead.
    if (run.exit_code != 0) throw AudioError(kNotAudio);

    util::Json reply;
    try {
        reply = util::parse_json(util::to_valid_utf8(run.out));
    } catch (const std::exception&) {
        throw AudioError("O ffprobe respondeu com texto inválido ao analisar o arquivo.");
    }
    MediaProbe probe;
    if (const util::Json* format = member_of(reply, "format")) {
        probe.format = text_member(*format, "format_name");
        // ffprobe's JSON gives the duration as a quoted string, which is why it is read as text
        // and then parsed.
        probe.duration = util::parse_double(text_member(*format, "duration"));
        // Zero, negative and non-finite values become absent, so incomplete_file_warning can take
        // a present duration as finite and positive.
        if (probe.duration && !(std::isfinite(*probe.duration) && *probe.duration > 0))
            probe.duration.reset();
    }
    // Depends on the "-v" level above: a quieter one would leave this false, and an estimate would
    // then pass for a stated duration.
    probe.duration_estimated = run.err.find(kEstimated) != std::string::npos;
    const util::Json* streams = member_of(reply, "streams");
    if (streams && streams->is_array()) {
        for (const util::Json& stream : *streams) {
            if (text_member(stream, "codec_type") == "audio") {
                // The test sees the count before the increment, so a file with aac and then mp3
                // keeps aac and counts two.
                if (probe.audio_streams++ == 0)
                    probe.audio_codec = text_member(stream, "codec_name");
            } else {
                // A stream without a codec_type lands here too.
                ++probe.other_streams;
            }
        }
    }
    // One video stream alone gives kNoAudioTrack; an empty or absent stream list leaves both
    // counts at zero and gives kNotAudio.
    if (probe.audio_streams == 0) throw AudioError(probe.other_streams ? kNoAudioTrack : kNotAudio);
    return probe;
}

std::optional<std::string> incomplete_file_warning(const MediaProbe& probe, double read_seconds) {
    if (!probe.duration || probe.duration_estimated) return std::nullopt;
    const double missing = *probe.duration - read_seconds;
    // Both limits must be met: a header of 600 s needs 18 s missing, one of 10 s needs 1 s. The
    // negated form also returns no warning when read_seconds is NaN, since its comparisons are
    // false.
    if (!(missing >= kMissingSeconds && missing >= kMissingShare * *probe.duration))
        return std::nullopt;
    return "O arquivo parece incompleto: o cabeçalho dele indica " + length_text(*probe.duration) +
           " de áudio, mas só foi possível ler " + length_text(read_seconds) +
           ". Talvez a cópia ou o download dele tenha parado no meio; o que foi lido foi usado "
           "normalmente.";
}

std::string length_text(double seconds) {
    // Rounding comes before the split into units, so 59.6 s carries to "1:00" rather than showing
    // "0:60".
    const long long total =
        std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::llround(seconds)) : 0;
    char text[40];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace marloft::audio
