// Writing decoded audio to files. See audio_files.h.
#include "audio/audio_files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/pcm_pipe.h"
#include "audio/tools.h"
#include "util/atomic_file.h"
#include "util/memory_file.h"
#include "util/new_file.h"
#include "util/private_temp.h"
#include "util/uuid.h"

namespace marloft::audio {
namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "samples are written to WAV files as they lie in memory");

namespace {

// Named formats other than MP3 and WAV, and the ffmpeg muxer that writes each as one file.
struct NamedFormat {
    std::string_view name;
    std::string_view muxer;
};
constexpr std::array<NamedFormat, 6> kEncodedFormats{{{"ogg", "ogg"},
                                                      {"opus", "opus"},
                                                      {"aac", "adts"},
                                                      {"m4a", "ipod"},
                                                      {"flac", "flac"},
                                                      {"aiff", "aiff"}}};

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string wav_header(int sample_rate, int channel_count, std::uint64_t data_bytes) {
    const auto channels = static_cast<std::uint16_t>(channel_count);
    const auto rate = static_cast<std::uint32_t>(sample_rate);
    // Players expect the extensible form, with its explicit sub-format, above two channels.
    const bool extensible = channel_count > 2;
    const std::uint32_t fmt_size = extensible ? 40 : 16;
    const std::uint64_t riff_size = 4 + (8 + fmt_size) + 8 + data_bytes;
    if (riff_size > 0xFFFFFFFFULL || channel_count > 0xFFFF ||
        static_cast<std::uint64_t>(rate) * channels * 2 > 0xFFFFFFFFULL)
        throw AudioError("Áudio longo demais para um arquivo WAV.");
    std::string h;
    h.reserve(12 + 8 + fmt_size + 8);
    h += "RIFF";
    put32(h, static_cast<std::uint32_t>(riff_size));
    h += "WAVEfmt ";
    put32(h, fmt_size);
    put16(h, extensible ? 0xFFFE : 1);
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * channels * 2);
    put16(h, static_cast<std::uint16_t>(channels * 2));
    put16(h, 16);
    if (extensible) {
        put16(h, 22);  // size of the extension
        put16(h, 16);  // valid bits per sample
        put32(h, 0);   // channel mask: positions not stated
        // KSDATAFORMAT_SUBTYPE_PCM
        static constexpr unsigned char kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                       0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                                       0x00, 0x38, 0x9B, 0x71};
        h.append(reinterpret_cast<const char*>(kPcmGuid), 16);
    }
    h += "data";
    put32(h, static_cast<std::uint32_t>(data_bytes));
    return h;
}

namespace {

// The encoded file goes from memory to its destination in blocks of this size.
constexpr std::size_t kCopyBlock = 1 << 20;

// The chapters of an encoded file in ffmpeg's metadata form, in a file of the process's private
// temp folder for as long as the encoding needs it: ffmpeg's stdin carries the PCM, and a
// command line would not hold the chapters of a long list on every system.
class ChaptersFile {
  public:
    ChaptersFile(const std::vector<Chapter>& chapters, int sample_rate)
        : path_(util::private_temp_dir() / ("capitulos-" + util::uuid4_hex() + ".txt")) {
        const std::string text = ffmetadata_text(chapters, sample_rate);
        errno = 0;
        std::FILE* f = util::create_new_file(path_);
        if (!f)
            throw fs::filesystem_error(
                "cannot create the chapters file", path_,
                std::error_code(errno ? errno : EIO, std::generic_category()));
        try {
            util::write_all(f, text.data(), text.size(), path_);
        } catch (...) {
            std::fclose(f);
            remove();
            throw;
        }
        if (std::fclose(f) != 0) {
            remove();
            throw fs::filesystem_error("cannot write the chapters file", path_,
                                       std::error_code(EIO, std::generic_category()));
        }
    }
    ~ChaptersFile() { remove(); }
    ChaptersFile(const ChaptersFile&) = delete;
    ChaptersFile& operator=(const ChaptersFile&) = delete;
    const fs::path& path() const { return path_; }

  private:
    void remove() noexcept {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    fs::path path_;
};

// ffmpeg encoding the audio from its stdin into `output`, with the chapters of `chapters` when
// given. -xerror: without it a write that fails at the end of the file (the trailer, the last
// buffer) is reported and ffmpeg exits with 0, leaving a file cut short.
util::ChildProcess encoder(const DecodedAudio& audio, std::string_view muxer,
                           const std::string& bitrate, const std::string& ffmpeg,
                           std::string output, const ChaptersFile* chapters) {
    util::ChildProcess child;
    child.argv = {ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-xerror"};
    for (auto& arg : pcm_input_arguments(audio)) child.argv.push_back(std::move(arg));
    if (chapters)
        child.argv.insert(child.argv.end(),
                          {"-f", "ffmetadata", "-i", tool_path_argument(chapters->path()), "-map",
                           "0:a", "-map_metadata", "1", "-map_chapters", "1"});
    child.argv.insert(child.argv.end(),
                      {"-b:a", bitrate, "-f", std::string(muxer), "-y", std::move(output)});
    child.stdin_source = pcm_feeder(audio);
    return child;
}

void encode(util::ChildProcess child) {
    const FfmpegResult result = run_ffmpeg(std::move(child));
    if (result.exit_code != 0)
        throw AudioError("Falha ao codificar o áudio: " + ffmpeg_reason(result));
}

// Encodes through ffmpeg, then moves the whole file over the destination. Where memory files
// exist, ffmpeg writes into one: a file it can seek in, as the muxers that fill in their header
// once the stream is done need (MP3's Info frame with the encoder's delay, FLAC's stream
// information, AIFF's sizes, M4A's index), which a pipe is not. The destination's temp file is
// then written here from it, every write checked, so that a disk that fills up is this process's
// own error with its reason. Elsewhere ffmpeg writes the temp file itself, and -xerror makes a
// write it could not finish its failure.
void encode_with_ffmpeg(const DecodedAudio& audio, const fs::path& destination,
                        std::string_view muxer, const std::string& bitrate,
                        const std::string& ffmpeg, const std::vector<Chapter>& chapter_list) {
    std::optional<ChaptersFile> chapters;
    if (!chapter_list.empty()) chapters.emplace(chapter_list, audio.sample_rate());
    const ChaptersFile* with = chapters ? &*chapters : nullptr;
    const std::string reopened = util::MemoryFile::child_stdout_path();
    std::optional<util::MemoryFile> encoded;
    if (!reopened.empty()) encoded = util::MemoryFile::create("marloft-encoded");
    if (encoded) {
        // The temp file is made before the encoding, so that an unwritable destination is
        // reported with the system's reason before any work.
        util::write_file_safely(destination, [&](std::FILE* file) {
            util::ChildProcess child = encoder(audio, muxer, bitrate, ffmpeg, reopened, with);
            child.stdout_file = &*encoded;
            encode(std::move(child));
            for (std::uint64_t at = 0;;) {
                const std::string block = encoded->read(at, kCopyBlock);
                util::write_all(file, block.data(), block.size(), destination);
                if (block.size() < kCopyBlock) break;
                at += block.size();
            }
        });
        return;
    }

    util::PendingFile pending(destination);
    {
        // Claiming the temp name ourselves reports an unwritable destination with the system's
        // reason before any encoding, and keeps ffmpeg off any file it did not get from us.
        errno = 0;
        std::FILE* claim = pending.create();
        if (!claim)
            throw fs::filesystem_error(
                "cannot create the file", destination,
                std::error_code(errno ? errno : EIO, std::generic_category()));
        std::fclose(claim);
    }
    encode(encoder(audio, muxer, bitrate, ffmpeg, tool_path_argument(pending.temp_path()), with));
    pending.commit();
}

}  // namespace

void write_wav(const DecodedAudio& audio, const fs::path& destination) {
    const auto& samples = audio.samples();
    const std::uint64_t data_bytes = samples.size() * sizeof(std::int16_t);
    const std::string header = wav_header(audio.sample_rate(), audio.channels(), data_bytes);
    util::write_file_safely(destination, [&](std::FILE* f) {
        util::write_all(f, header.data(), header.size(), destination);
        util::write_all(f, samples.data(), data_bytes, destination);
    });
}

void write_mp3(const DecodedAudio& audio, const fs::path& destination, const std::string& bitrate,
               const std::string& ffmpeg, const std::vector<Chapter>& chapters) {
    encode_with_ffmpeg(audio, destination, "mp3", bitrate, ffmpeg, chapters);
}

bool is_audio_format(std::string_view fmt) {
    return fmt == "mp3" || fmt == "wav" ||
           std::ranges::any_of(kEncodedFormats,
                               [fmt](const NamedFormat& f) { return f.name == fmt; });
}

void write_in_format(const DecodedAudio& audio, const fs::path& destination, const std::string& fmt,
                     const std::string& bitrate, const std::string& ffmpeg,
                     const std::vector<Chapter>& chapters) {
    if (fmt == "mp3") return write_mp3(audio, destination, bitrate, ffmpeg, chapters);
    if (fmt == "wav") return write_wav(audio, destination);
    for (const auto& f : kEncodedFormats)
        if (f.name == fmt)
            return encode_with_ffmpeg(audio, destination, f.muxer, bitrate, ffmpeg, chapters);
    throw AudioError("Formato de áudio não suportado: " + fmt);
}

}  // namespace marloft::audio
