// Locating ffmpeg and ffprobe, the process-wide tool paths, and the duration probe. See tools.h;
// the candidates themselves are formed in tool_search.cpp.
#include "audio/tools.h"

#include <mutex>
#include <system_error>

#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/tool_search.h"
#include "util/launcher.h"
#include "util/numbers.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "util/utf8_path.h"

namespace marloft::audio {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFfmpegMissing = "ffmpeg não encontrado. Coloque ffmpeg.exe na pasta do app.";

std::mutex paths_mutex;  // guards converter and prober
std::string converter;
std::string prober;

// The demuxers an upload may be read with: audio files, and the audio of ordinary video files.
// "mov" and "matroska" match ffmpeg's "mov,mp4,m4a,3gp,3g2,mj2" and "matroska,webm". Left out
// on purpose: hls, dash, concat, image2, webm_dash_manifest and the like, which open other
// files; raw formats, which ffmpeg never picks by itself.
constexpr std::string_view kUploadDemuxers =
    "aac,ac3,aiff,amr,amrnb,amrwb,ape,asf,au,avi,caf,dsf,dts,dtshd,eac3,flac,flv,gsm,loas,"
    "matroska,mlp,mov,mp3,mpc,mpc8,mpeg,mpegts,ogg,oma,rm,shn,tak,truehd,tta,voc,w64,wav,wv,xwma";
// Only the local file protocol: an upload is a path on disk, never a URL.
constexpr std::string_view kUploadProtocols = "file";

}  // namespace

const char* const kUnacceptedFormat =
    "Formato de arquivo não aceito. Envie um arquivo de áudio (MP3, WAV, M4A, OGG, FLAC ou "
    "outro formato comum); listas de reprodução e listas de arquivos não são aceitas.";

util::CapturedRun run_upload_probe(const std::vector<std::string>& argv) {
    util::CapturedRun run;
    try {
        run = util::run_captured(argv);
    } catch (const std::system_error& e) {
        throw AudioError(std::string("Não foi possível executar o ffprobe: ") + e.what());
    } catch (const util::ChildStalled&) {
        throw AudioError(stalled_tool_message("ffprobe"));
    }
    if (run.exit_code != 0 && refused_input_format(run.err)) throw AudioError(kUnacceptedFormat);
    return run;
}

std::vector<std::string> upload_input_options() {
    return {"-protocol_whitelist", std::string(kUploadProtocols), "-format_whitelist",
            std::string(kUploadDemuxers)};
}

bool refused_input_format(std::string_view diagnostics) {
    // ffmpeg's own wording: "Format hls not on whitelist", "Protocol 'http' not on whitelist".
    return diagnostics.find("not on whitelist") != std::string_view::npos;
}

std::string converter_path() {
    std::lock_guard lock(paths_mutex);
    return converter;
}

std::string prober_path() {
    std::lock_guard lock(paths_mutex);
    return prober;
}

void set_converter_path(const std::string& path) {
    std::lock_guard lock(paths_mutex);
    converter = path;
}

void set_prober_path(const std::string& path) {
    std::lock_guard lock(paths_mutex);
    prober = path;
}

std::string _resolver_ffmpeg() {
    auto found = first_existing_file(ffmpeg_candidates(current_ffmpeg_search_inputs()));
    if (!found) throw AudioError(kFfmpegMissing);
    return *found;
}

std::string _configurar_ffmpeg() {
    const std::string ffmpeg = _resolver_ffmpeg();
    const std::string ffprobe = ffprobe_candidate(ffmpeg, util::find_on_path("ffprobe"));
    set_converter_path(ffmpeg);
    std::error_code ec;
    // A prober found by an earlier call stays in use when this call finds none.
    if (fs::is_regular_file(ffprobe, ec)) set_prober_path(ffprobe);
    return ffmpeg;
}

std::string tool_path_argument(const fs::path& path) {
    const std::string text = util::path_utf8(path);
    if (text.empty() || path.is_absolute()) return text;
    const std::string first = text.substr(0, text.find('/'));
    if (text.front() == '-' || first.find(':') != std::string::npos) return "./" + text;
    return text;
}

double _duracao(const fs::path& path) {
    _configurar_ffmpeg();
    const std::string prober = prober_path();
    if (prober.empty())
        throw AudioError("ffprobe não encontrado. Coloque ffprobe.exe na pasta do app.");

    std::vector<std::string> argv = {prober, "-v", "error"};
    for (auto& option : upload_input_options()) argv.push_back(std::move(option));
    for (const char* arg :
         {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"})
        argv.emplace_back(arg);
    argv.push_back(tool_path_argument(path));
    // stderr ("-v error": only errors) is kept to tell a refused format from other failures.
    const util::CapturedRun run = run_upload_probe(argv);
    if (run.exit_code != 0)
        throw AudioError("Falha ao ler a duração do áudio com ffprobe (código " +
                         std::to_string(run.exit_code) + ").");
    if (!util::is_valid_utf8(run.out))
        throw AudioError("O ffprobe respondeu com texto inválido ao ler a duração do áudio.");
    const std::string text = util::trim(run.out);
    const auto seconds = util::parse_double(text);
    if (!seconds)
        throw AudioError("O ffprobe não informou a duração do áudio (resposta: \"" +
                         util::first_code_points(text, 80) + "\").");
    return *seconds;
}

}  // namespace marloft::audio
