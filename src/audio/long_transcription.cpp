/*
 * Turns a media file or decoded PCM into timed transcript clips while holding the audio of each
 * request to a size limit. The public functions supply the default endpoint; the detail ones check
 * the key, work out the room for audio in a request, and either send the upload unchanged or have
 * ffmpeg write a compact copy into a WorkFolder. Both kinds of input meet in transcribe_compact,
 * which sends that copy whole, or finds pauses, cuts pieces, sends them in order and shifts their
 * times. The WorkFolder must outlive that call, since the copy and the pieces lie in it.
 */
#include "audio/long_transcription.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/pcm_pipe.h"
#include "audio/speech.h"
#include "audio/tools.h"
#include "util/job.h"
#include "util/numbers.h"
#include "util/private_temp.h"
#include "util/uuid.h"

namespace marloft::audio {

namespace fs = std::filesystem;

namespace {

// The shortest quiet between words that a piece may be cut in, in seconds.
constexpr double kPauseForCut = 0.3;
// Pieces are planned at this share of the cap: the compact audio's bitrate varies along the
// file, and a piece of a dense stretch must still fit.
constexpr double kPlannedShareOfCap = 0.85;

// Must match the container and codec that compact_output writes: the whole compact file and its
// pieces are both sent under this name and type.
const detail::UploadedAs kCompactUpload{"audio.ogg", "audio/ogg"};

// A folder of this call's own files, removed with everything in it at the end of the scope.
class WorkFolder {
  public:
    // The random part of the name keeps calls that run at the same time out of each other's
    // folder.
    WorkFolder() : path_(util::private_temp_dir() / ("transcricao-" + util::uuid4_hex())) {
        fs::create_directories(path_);
    }
    // The error_code form does not report a failed removal by throwing, which in a destructor
    // would end the process, even while another error is on its way out.
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would be a second owner, and the first of the two to go would delete files still in
    // use.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Turns a filesystem error into an AudioError, so that the user gets a readable message.
std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw AudioError("Não foi possível ler o arquivo de áudio para a transcrição.");
    return size;
}

// Level "error" keeps stderr to complaints, so the last line, which ffmpeg_reason picks, tells why
// the run failed. "-nostdin" turns off keyboard commands only; PCM can still be fed through stdin.
std::vector<std::string> ffmpeg_command() {
    return {converter_path(), "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y"};
}

// The exit code alone decides success. A refused input format gets its own message, tested first
// because the general one would hide it behind ffmpeg's wording.
void run_or_throw(std::vector<std::string> argv, const std::string& failure) {
    util::ChildProcess child;
    child.argv = std::move(argv);
    const FfmpegResult result = run_ffmpeg(std::move(child));
    if (result.exit_code == 0) return;
    if (refused_input_format(result.diagnostics)) throw AudioError(kUnacceptedFormat);
    throw AudioError(failure + " (" + ffmpeg_reason(result) + ")");
}

constexpr const char* kCompactFailure = "Não foi possível preparar o áudio para a transcrição";

// Mono, 16 kHz, Opus at a speech bitrate: about 11 MB for an hour, and enough for the service
// to hear every word.
std::vector<std::string> compact_output(const fs::path& compact) {
    // Video, subtitle and data streams and the tags are dropped, so that the bytes sent are spent
    // on sound. The output path has to stay last, as ffmpeg applies these options to the file that
    // follows them.
    return {"-vn",
            "-sn",
            "-dn",
            "-map_metadata",
            "-1",
            "-ac",
            "1",
            "-ar",
            std::to_string(kCompactSampleRate),
            "-c:a",
            "libopus",
            "-b:a",
            kCompactBitrate,
            "-application",
            "voip",
            "-f",
            "ogg",
            tool_path_argument(compact)};
}

void make_compact(const fs::path& upload, const fs::path& compact) {
    std::vector<std::string> argv = ffmpeg_command();
    // Input options count for the next "-i" only, so they have to be added before it.
    for (auto& option : upload_input_options()) argv.push_back(std::move(option));
    // One sound: a second audio stream (a commentary, another language) would be mixed in.
    argv.insert(argv.end(), {"-i", tool_path_argument(upload), "-map", "0:a:0"});
    for (auto& arg : compact_output(compact)) argv.push_back(std::move(arg));
    run_or_throw(std::move(argv), kCompactFailure);
}

// Runs ffmpeg itself instead of through run_or_throw, because the child also needs a stdin source.
void make_compact(const DecodedAudio& audio, const fs::path& compact) {
    util::ChildProcess child;
    child.argv = ffmpeg_command();
    for (auto& arg : pcm_input_arguments(audio)) child.argv.push_back(std::move(arg));
    for (auto& arg : compact_output(compact)) child.argv.push_back(std::move(arg));
    child.stdin_source = pcm_feeder(audio);
    const FfmpegResult result = run_ffmpeg(std::move(child));
    if (result.exit_code != 0)
        throw AudioError(std::string(kCompactFailure) + " (" + ffmpeg_reason(result) + ")");
}

// Times are in seconds on the compact audio's timeline; the file lasts only as long as the work
// folder.
struct Piece {
    fs::path path;
    double start = 0, end = 0;
};

// Cuts the compact audio at `cuts` without re-encoding (every Opus packet starts a piece
// cleanly), and reads each piece's true start and end from the segmenter's own list.
std::vector<Piece> cut_pieces(const fs::path& compact, const std::vector<double>& cuts,
                              const fs::path& folder) {
    std::string times;
    for (const double cut : cuts) {
        if (!times.empty()) times += ',';
        times += util::format_general6(cut);
    }
    const fs::path list = folder / "partes.csv";
    std::vector<std::string> argv = ffmpeg_command();
    argv.insert(
        argv.end(),
        {"-i", tool_path_argument(compact), "-map", "0:a", "-c", "copy", "-f", "segment",
         "-segment_times", times, "-segment_list", tool_path_argument(list), "-segment_list_type",
         "csv", "-reset_timestamps", "1", tool_path_argument(folder / "parte_%04d.ogg")});
    run_or_throw(std::move(argv), "Não foi possível dividir o áudio para a transcrição");

    // Each row of the list is file name, start, end. Splitting at commas is enough because the
    // names come from the pattern above, which has none.
    std::vector<Piece> pieces;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        // A carriage return left by the line ending would otherwise stay attached to the end time.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (fields.size() != 3) continue;
        const auto start = util::parse_double(fields[1]);
        const auto end = util::parse_double(fields[2]);
        if (!start || !end) continue;
        pieces.push_back({folder / fields[0], *start, *end});
    }
    // n cuts make n + 1 pieces. Any other number, skipped rows included, fails here, since going
    // on could leave a stretch of speech out of the result unnoticed.
    if (pieces.size() != cuts.size() + 1)
        throw AudioError("Não foi possível dividir o áudio para a transcrição.");
    return pieces;
}

// Hours, minutes and seconds with the fraction cut off: 3725.9 gives "1:02:05". Negative times
// read as 0:00:00.
std::string clock_text(double seconds) {
    const long long total = static_cast<long long>(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
    return text;
}

}  // namespace

namespace detail {

// Walks forward from cut to cut, looking back from the furthest allowed point for a pause. With
// duration 100, longest 40 and pauses (30, 32), (38, 44), (70, 72), the middles are 31, 41 and 71:
// the first limit is 40, so 41 is too late and 31 is taken; the next limit is 71, so 71 is taken;
// the 29 seconds left need no cut.
std::vector<double> piece_cuts(const std::vector<std::pair<double, double>>& pauses,
                               double duration, double longest) {
    std::vector<double> cuts;
    // A length of zero would never move the start forward, and the loop below would not end.
    if (!(longest > 0)) return cuts;
    double start = 0;
    while (duration - start > longest) {
        double cut = start + longest;
        for (auto it = pauses.rbegin(); it != pauses.rend(); ++it) {
            const double middle = (it->first + it->second) / 2;
            if (middle > start + longest) continue;
            // Only the latest pause within reach is looked at: if it falls in the first half,
            // earlier ones do too. The half also keeps pieces from becoming many and tiny.
            if (middle >= start + longest / 2) cut = middle;
            break;
        }
        cuts.push_back(cut);
        start = cut;
    }
    return cuts;
}

std::optional<UploadedAs> sent_as_it_is(const MediaProbe& probe) {
    // A cover picture counts as another stream, so a tagged MP3 with one goes compact.
    if (probe.audio_streams != 1 || probe.other_streams != 0) return std::nullopt;
    const std::string& codec = probe.audio_codec;
    const auto among = [&codec](std::initializer_list<std::string_view> codecs) {
        return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
    };
    if (probe.format == "mp3" && codec == "mp3") return UploadedAs{"audio.mp3", "audio/mpeg"};
    if (probe.format == "wav" && among({"pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le"}))
        return UploadedAs{"audio.wav", "audio/wav"};
    if (probe.format == "flac" && codec == "flac") return UploadedAs{"audio.flac", "audio/flac"};
    if (probe.format == "ogg" && among({"opus", "vorbis", "flac"}))
        return UploadedAs{"audio.ogg", "audio/ogg"};
    // ffprobe names the one demuxer of the whole family; an audio-only file of it is an M4A.
    if (probe.format.starts_with("mov,mp4,m4a") && codec == "aac")
        return UploadedAs{"audio.m4a", "audio/mp4"};
    // Not an error: the caller makes a compact copy instead.
    return std::nullopt;
}

Clips transcrever_arquivo(const GroqEndpoint& endpoint, const fs::path& path,
                          const std::string& api_key, const std::optional<std::string>& language,
                          const std::string& model) {
    // Without a key nothing is worth probing or preparing.
    if (api_key.empty()) throw AudioError(GROQ_MSG_NO_KEY, ErrorKind::key);
    return transcrever_arquivo(endpoint, path, probe_media(path), api_key, language, model);
}

Clips transcrever_arquivo(const GroqEndpoint& endpoint, const fs::path& path,
                          const MediaProbe& probe, const std::string& api_key,
                          const std::optional<std::string>& language, const std::string& model) {
    // Checked here too, because a caller with its own probe does not pass through the overload
    // above.
    if (api_key.empty()) throw AudioError(GROQ_MSG_NO_KEY, ErrorKind::key);
    // The sizes are unsigned, so a cap below the overhead must give 0 and not wrap round to a huge
    // room.
    const std::uint64_t room = endpoint.max_body_bytes > kRequestOverheadBytes
                                   ? endpoint.max_body_bytes - kRequestOverheadBytes
                                   : 0;
    if (const auto as = sent_as_it_is(probe); as && size_of(path) <= room)
        return transcrever_groq(endpoint, path, api_key, language, model, *as);

    _configurar_ffmpeg();
    // Declared before the return, so the folder is removed only after the last request has
    // finished, or when an exception leaves.
    const WorkFolder work;
    const fs::path compact = work.path() / "audio.ogg";
    make_compact(path, compact);
    return transcribe_compact(endpoint, compact, work.path(), room, api_key, language, model);
}

Clips transcribe_pcm(const GroqEndpoint& endpoint, const DecodedAudio& audio,
                     const std::string& api_key, const std::optional<std::string>& language,
                     const std::string& model) {
    if (api_key.empty()) throw AudioError(GROQ_MSG_NO_KEY, ErrorKind::key);
    const std::uint64_t room = endpoint.max_body_bytes > kRequestOverheadBytes
                                   ? endpoint.max_body_bytes - kRequestOverheadBytes
                                   : 0;
    _configurar_ffmpeg();
    const WorkFolder work;
    const fs::path compact = work.path() / "audio.ogg";
    make_compact(audio, compact);
    return transcribe_compact(endpoint, compact, work.path(), room, api_key, language, model);
}

// Expects `compact` and `folder` to exist until it returns; the caller owns and removes them.
Clips transcribe_compact(const GroqEndpoint& endpoint, const fs::path& compact,
                         const fs::path& folder, std::uint64_t room, const std::string& api_key,
                         const std::optional<std::string>& language, const std::string& model) {
    util::throw_if_cancelled();
    const std::uint64_t compact_bytes = size_of(compact);
    if (compact_bytes <= room)
        return transcrever_groq(endpoint, compact, api_key, language, model, kCompactUpload);

    const double duration = _duracao(compact);
    std::vector<std::pair<double, double>> pauses;
    // The pauses are the gaps between neighbouring speech blocks, turned from milliseconds to
    // seconds: blocks ending at 4000 and starting at 5000 give (4.0, 5.0). Quiet before the first
    // block or after the last is not listed.
    const SpeechBlocks blocks = detectar_fala(compact, kPauseForCut, std::nullopt);
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        pauses.emplace_back(static_cast<double>(blocks[i].end) / 1000.0,
                            static_cast<double>(blocks[i + 1].start) / 1000.0);
    // Scales the duration by the share of the bytes that fits. For 7200 s in 40,000,000 bytes and
    // a room of 24,000,000, the plan is 7200 * 20,400,000 / 40,000,000 = 3672 s a piece.
    const double longest = duration * (static_cast<double>(room) * kPlannedShareOfCap) /
                           static_cast<double>(compact_bytes);
    const std::vector<Piece> pieces =
        cut_pieces(compact, piece_cuts(pauses, duration, longest), folder);

    const std::string count = std::to_string(pieces.size());
    const auto piece_name = [&](std::size_t i) {
        return "parte " + std::to_string(i + 1) + " de " + count + " (" +
               clock_text(pieces[i].start) + " a " + clock_text(pieces[i].end) + ")";
    };
    // All pieces are measured before the first is sent, so no request is spent on a transcription
    // that cannot be completed.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (size_of(pieces[i].path) > room)
            throw AudioError("Falha na transcrição: a " + piece_name(i) +
                             " ainda é grande demais para o Groq, mesmo compactada.");
    }

    Clips joined;
    util::Job* job = util::current_job();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        util::throw_if_cancelled();
        Clips clips;
        try {
            clips = transcrever_groq(endpoint, pieces[i].path, api_key, language, model,
                                     kCompactUpload);
        } catch (const AudioError& e) {
            // The kind is passed on, or the page could no longer offer to enter the key or try
            // again. Clips already joined are dropped with the exception.
            throw AudioError("Falha na transcrição da " + piece_name(i) + ": " + e.what(),
                             e.kind());
        }
        // Each piece's timestamps were reset when it was cut, so its clips count from its own
        // start: 12.5 to 15.0 in a piece starting at 1800.0 becomes 1812.5 to 1815.0.
        for (Clip& clip : clips) {
            clip.start += pieces[i].start;
            clip.end += pieces[i].start;
            joined.push_back(std::move(clip));
        }
        // A thread may have no job, and then no progress is reported. With four pieces the share
        // goes 0.25, 0.5, 0.75, 1.0.
        if (job)
            job->set_stage_done(static_cast<double>(i + 1) / static_cast<double>(pieces.size()));
    }
    return joined;
}

}  // namespace detail

Clips transcrever_arquivo(const fs::path& path, const std::string& api_key,
                          const std::optional<std::string>& language, const std::string& model) {
    return detail::transcrever_arquivo(detail::default_endpoint(), path, api_key, language, model);
}

Clips transcrever_arquivo(const fs::path& path, const MediaProbe& probe, const std::string& api_key,
                          const std::optional<std::string>& language, const std::string& model) {
    return detail::transcrever_arquivo(detail::default_endpoint(), path, probe, api_key, language,
                                       model);
}

Clips transcribe_pcm(const DecodedAudio& audio, const std::string& api_key,
                     const std::optional<std::string>& language, const std::string& model) {
    return detail::transcribe_pcm(detail::default_endpoint(), audio, api_key, language, model);
}

}  // namespace marloft::audio
