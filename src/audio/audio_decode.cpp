// Decoding a file to PCM in memory through ffmpeg. See decoded_audio.h.
//
// ffmpeg writes the PCM as a WAV stream to a pipe: the stream's own header tells the sample
// rate and channel count that ffmpeg chose (the source's, since none is forced), so no text of
// ffmpeg's has to be parsed for them. Only the buffer's size comes from a probe of the file's
// duration beforehand: reserving it up front means the buffer is never moved while it grows, so
// the peak memory of a decode stays close to the size of the PCM itself.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/tools.h"

namespace marloft::audio {
namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "PCM from the pipe is little-endian and is stored as is");

namespace {

// The WAV header that ffmpeg writes to a pipe is a few dozen bytes, plus any metadata chunk.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// Slack over the probed length: containers round their duration, and a decoder may add a frame.
constexpr double kReserveSlack = 1.002;
constexpr double kReserveExtraSeconds = 1.0;

std::uint32_t le32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t le16(const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// "  Duration: 01:02:03.45, start: ..." in ffmpeg's description of its input; nullopt for
// "N/A" or when absent.
std::optional<double> parse_duration(std::string_view text) {
    const auto at = text.find("Duration: ");
    if (at == std::string_view::npos) return std::nullopt;
    const char* p = text.data() + at + 10;
    const char* end = text.data() + text.size();
    long h = 0, m = 0;
    double s = 0;
    auto r = std::from_chars(p, end, h);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':') return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, m);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':') return std::nullopt;
    auto rs = std::from_chars(r.ptr + 1, end, s);
    if (rs.ec != std::errc()) return std::nullopt;
    return static_cast<double>(h) * 3600.0 + static_cast<double>(m) * 60.0 + s;
}

std::optional<double> probe_duration(const std::string& ffmpeg, const fs::path& path) {
    util::ChildProcess child;
    // Without an output ffmpeg describes its input on stderr and exits with an error status,
    // which is expected here; a real failure shows again, with its reason, in the decode.
    child.argv = {ffmpeg, "-hide_banner", "-nostdin", "-i", tool_path_argument(path)};
    return parse_duration(run_ffmpeg(std::move(child)).diagnostics);
}

// Receives ffmpeg's WAV stream block by block: the header first, then PCM appended to the
// sample buffer.
class WavStreamReader {
  public:
    explicit WavStreamReader(std::optional<double> probed_seconds)
        : probed_seconds_(probed_seconds) {}

    void feed(std::string_view bytes) {
        if (!in_data_) {
            header_.append(bytes);
            if (!parse_header()) {
                if (header_.size() > kMaxHeaderBytes)
                    throw AudioError("O ffmpeg produziu um cabeçalho WAV inesperado.");
                return;
            }
            append_pcm(std::string_view(header_).substr(data_offset_));
            std::string().swap(header_);
            return;
        }
        append_pcm(bytes);
    }

    DecodedAudio finish() {
        if (!in_data_) throw AudioError("O ffmpeg não produziu áudio.");
        // A trailing odd byte cannot be a sample; a frame cut short cannot be played.
        samples_.resize(samples_.size() - samples_.size() % static_cast<std::size_t>(channels_));
        return DecodedAudio(rate_, channels_, std::move(samples_));
    }

  private:
    // True once the "data" chunk is found; the format must have come before it.
    bool parse_header() {
        if (header_.size() < 12) return false;
        if (header_.compare(0, 4, "RIFF") != 0 || header_.compare(8, 4, "WAVE") != 0)
            throw AudioError("O ffmpeg produziu um cabeçalho WAV inesperado.");
        std::size_t pos = 12;
        while (header_.size() >= pos + 8) {
            const std::string_view id(header_.data() + pos, 4);
            const std::uint32_t size = le32(header_.data() + pos + 4);
            if (id == "data") {
                if (channels_ == 0)
                    throw AudioError("O ffmpeg produziu um cabeçalho WAV inesperado.");
                in_data_ = true;
                data_offset_ = pos + 8;
                reserve();
                return true;
            }
            const std::size_t next = pos + 8 + size + (size & 1);
            if (id == "fmt ") {
                if (header_.size() < pos + 8 + 16) return false;
                const char* f = header_.data() + pos + 8;
                const std::uint16_t tag = le16(f), channels = le16(f + 2), bits = le16(f + 14);
                const std::uint32_t rate = le32(f + 4);
                if ((tag != 1 && tag != 0xFFFE) || bits != 16 || channels == 0 || rate == 0 ||
                    rate > 0x7FFFFFFF)
                    throw AudioError("O ffmpeg produziu um cabeçalho WAV inesperado.");
                channels_ = channels;
                rate_ = static_cast<int>(rate);
            }
            pos = next;
        }
        return false;
    }

    void reserve() {
        if (!probed_seconds_ || !(*probed_seconds_ > 0)) return;
        const double samples =
            (*probed_seconds_ * kReserveSlack + kReserveExtraSeconds) * rate_ * channels_;
        if (!(samples < 1e12)) return;  // an absurd duration: let the buffer grow instead
        try {
            samples_.reserve(static_cast<std::size_t>(samples));
        } catch (const std::bad_alloc&) {
            // Not enough memory for the estimate; the decode itself will tell if it fits.
        } catch (const std::length_error&) {
        }
    }

    void append_pcm(std::string_view bytes) {
        if (bytes.empty()) return;
        if (has_odd_byte_) {
            const char pair[2] = {odd_byte_, bytes.front()};
            std::int16_t v;
            std::memcpy(&v, pair, 2);
            samples_.push_back(v);
            bytes.remove_prefix(1);
            has_odd_byte_ = false;
        }
        const std::size_t n = bytes.size() / 2;
        const std::size_t old = samples_.size();
        samples_.resize(old + n);
        std::memcpy(samples_.data() + old, bytes.data(), n * 2);
        if (bytes.size() % 2) {
            odd_byte_ = bytes.back();
            has_odd_byte_ = true;
        }
    }

    std::optional<double> probed_seconds_;
    std::string header_;
    std::size_t data_offset_ = 0;
    bool in_data_ = false;
    int rate_ = 0;
    int channels_ = 0;
    std::vector<std::int16_t> samples_;
    char odd_byte_ = 0;
    bool has_odd_byte_ = false;
};

}  // namespace

DecodedAudio decode_audio(const std::string& ffmpeg, const fs::path& path) {
    WavStreamReader reader(probe_duration(ffmpeg, path));
    util::ChildProcess child;
    child.argv = {ffmpeg,      "-hide_banner", "-nostdin",  "-nostats",
                  "-loglevel", "error",        "-i",        tool_path_argument(path),
                  "-vn",       "-sn",          "-dn",       "-map_metadata",
                  "-1",        "-c:a",         "pcm_s16le", "-f",
                  "wav",       "pipe:1"};
    child.on_stdout = [&](std::string_view chunk) { reader.feed(chunk); };
    const FfmpegResult result = run_ffmpeg(std::move(child));
    if (result.exit_code != 0)
        throw AudioError("Não foi possível decodificar o áudio: " + ffmpeg_reason(result));
    return reader.finish();
}

}  // namespace marloft::audio
