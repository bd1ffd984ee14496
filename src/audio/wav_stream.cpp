// ffmpeg's WAV stream into decoded audio. See wav_stream.h.
#include "audio/wav_stream.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "audio/error.h"

namespace marloft::audio {

static_assert(std::endian::native == std::endian::little,
              "PCM from the pipe is little-endian and is stored as is");

namespace {

// PCM held back while the duration line is still on its way (it normally comes with the first
// block): past this, the buffer is sized without it.
constexpr std::size_t kMaxPendingBytes = 8 << 20;

constexpr const char* kBadHeader = "O ffmpeg produziu um cabeçalho WAV inesperado.";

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

// "1,5 GB", "12 MB", "8 KB": sizes as the user reads them, with a decimal comma.
std::string describe_bytes(std::uint64_t bytes) {
    constexpr double kMega = 1024.0 * 1024.0;
    constexpr double kGiga = kMega * 1024.0;
    const double b = static_cast<double>(bytes);
    if (b >= kGiga) {
        const auto tenths = static_cast<std::uint64_t>(b / kGiga * 10.0 + 0.5);
        return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " GB";
    }
    if (b >= kMega) return std::to_string(static_cast<std::uint64_t>(b / kMega + 0.5)) + " MB";
    const auto kilo = static_cast<std::uint64_t>(b / 1024.0 + 0.5);
    return std::to_string(kilo == 0 ? 1 : kilo) + " KB";
}

}  // namespace

std::string too_long_for_memory(std::uint64_t needed, std::uint64_t limit) {
    return "O áudio é grande demais para a memória deste computador: decodificado, ocuparia " +
           describe_bytes(needed) + ", e o limite é " + describe_bytes(limit) +
           ". Divida o arquivo em partes menores e processe cada uma.";
}

void refuse_stated_past(double seconds, int rate, int channels, std::uint64_t limit) {
    const double stated_bytes = seconds * rate * channels * 2.0;
    if (stated_bytes > static_cast<double>(limit))
        throw AudioError(too_long_for_memory(
            stated_bytes >= 1.8e19 ? limit : static_cast<std::uint64_t>(stated_bytes), limit));
}

StatedDuration find_duration(std::string_view text) {
    // Only a line that begins so counts: metadata printed above it may hold the same words
    // inside a value.
    constexpr std::string_view kLine = "\n  Duration: ";
    const auto at = text.find(kLine);
    if (at == std::string_view::npos) return {};
    const auto line_end = text.find('\n', at + kLine.size());
    if (line_end == std::string_view::npos) return {};
    StatedDuration d{true, std::nullopt};
    const char* p = text.data() + at + kLine.size();
    const char* end = text.data() + line_end;
    long h = 0, m = 0;
    double sec = 0;
    auto r = std::from_chars(p, end, h);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':') return d;
    r = std::from_chars(r.ptr + 1, end, m);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':') return d;
    const auto rs = std::from_chars(r.ptr + 1, end, sec);
    if (rs.ec != std::errc() || (rs.ptr != end && *rs.ptr != ',' && *rs.ptr != '\r')) return d;
    d.seconds = static_cast<double>(h) * 3600.0 + static_cast<double>(m) * 60.0 + sec;
    return d;
}

void WavStreamReader::feed(std::string_view bytes) {
    if (settled_) return append_pcm(bytes);
    pending_.append(bytes);
    if (!in_data_) {
        const auto format = parse_wav_header(pending_);
        if (!format) return;
        in_data_ = true;
        rate_ = format->rate;
        channels_ = format->channels;
        pending_.erase(0, format->data_offset);
    }
    if (duration_.stated().seen || pending_.size() > kMaxPendingBytes) settle();
}

bool DurationWatch::watch(std::string_view stderr_bytes) {
    if (stated_.seen) return false;
    description_.append(stderr_bytes);
    stated_ = find_duration(description_);
    if (!stated_.seen && description_.size() > kMaxDescriptionBytes) stated_.seen = true;
    if (stated_.seen) std::string().swap(description_);
    return stated_.seen;
}

void WavStreamReader::watch(std::string_view stderr_bytes) {
    if (duration_.watch(stderr_bytes) && in_data_ && !settled_) settle();
}

WavStreamReader::~WavStreamReader() {
    stop_preparing();
}

void WavStreamReader::stop_preparing() {
    if (preparing_) preparing_->stop();
}

DecodedAudio WavStreamReader::finish() {
    stop_preparing();
    if (!in_data_) throw AudioError("O ffmpeg não produziu áudio.");
    if (!settled_) settle();
    // A trailing odd byte cannot be a sample; a frame cut short cannot be played.
    samples_.resize(samples_.size() - samples_.size() % static_cast<std::size_t>(channels_));
    return DecodedAudio(rate_, channels_, std::move(samples_));
}

std::optional<double> WavStreamReader::share_received() const {
    const auto& stated = duration_.stated();
    if (!settled_ || !stated.seconds || !(*stated.seconds > 0)) return std::nullopt;
    const double seconds = static_cast<double>(samples_.size()) / channels_ / rate_;
    return std::min(1.0, seconds / *stated.seconds);
}

std::optional<WavFormat> parse_wav_header(std::string_view head) {
    if (head.size() < 12) return std::nullopt;
    if (head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0)
        throw AudioError(kBadHeader);
    WavFormat format;
    std::size_t pos = 12;
    while (head.size() >= pos + 8) {
        const std::string_view id(head.data() + pos, 4);
        const std::uint32_t size = le32(head.data() + pos + 4);
        if (id == "data") {
            // The format must have come before the data.
            if (format.channels == 0) throw AudioError(kBadHeader);
            format.data_offset = pos + 8;
            return format;
        }
        if (id == "fmt ") {
            if (size < 16) throw AudioError(kBadHeader);
            if (head.size() < pos + 8 + 16) break;
            const char* f = head.data() + pos + 8;
            const std::uint16_t tag = le16(f), channels = le16(f + 2), bits = le16(f + 14);
            const std::uint32_t rate = le32(f + 4);
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || channels == 0 || rate == 0 ||
                rate > 0x7FFFFFFF)
                throw AudioError(kBadHeader);
            format.channels = channels;
            format.rate = static_cast<int>(rate);
        }
        pos += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    if (head.size() > kMaxHeaderBytes) throw AudioError(kBadHeader);
    return std::nullopt;
}

// Sizes the buffer (from the duration when there is one) and moves the held PCM into it.
void WavStreamReader::settle() {
    settled_ = true;
    reserve();
    append_pcm(pending_);
    std::string().swap(pending_);
}

void WavStreamReader::reserve() {
    const auto& stated = duration_.stated();
    if (!stated.seconds || !(*stated.seconds > 0)) return;
    // The stated length alone, without the slack: a file that claims more than fits is refused
    // here, before a buffer is sized or a sample is kept.
    refuse_stated_past(*stated.seconds, rate_, channels_, max_pcm_bytes_);
    const double samples = reserved_seconds(*stated.seconds) * rate_ * channels_;
    if (!(samples < 1e12)) return;  // an absurd duration: let the buffer grow instead
    // The slack never takes the buffer past the bound (an absurd rate could make the extra
    // second alone larger than the PCM allowed).
    const double cap = static_cast<double>(max_pcm_bytes_ / sizeof(std::int16_t));
    const double wanted = samples < cap ? samples : cap;
    try {
        samples_.reserve(static_cast<std::size_t>(wanted));
    } catch (const std::bad_alloc&) {
        return;  // not enough memory for the estimate; the decode itself will tell if it fits
    } catch (const std::length_error&) {
        return;
    }
    // Hundreds of megabytes are written once, front to back: a helper faults the pages in on
    // the other core while ffmpeg decodes, instead of the thread that copies the PCM in taking a
    // fault per page. The helper never changes a byte, so the copy may overtake it.
    auto* data = reinterpret_cast<char*>(samples_.data());
    preparing_.emplace(std::vector<std::span<char>>{
        std::span<char>(data, samples_.capacity() * sizeof(std::int16_t))});
}

void WavStreamReader::append_pcm(std::string_view bytes) {
    if (bytes.empty()) return;
    if (has_odd_byte_) {
        const char pair[2] = {odd_byte_, bytes.front()};
        std::int16_t v;
        std::memcpy(&v, pair, 2);
        if (samples_.size() == samples_.capacity()) stop_preparing();
        samples_.push_back(v);
        bytes.remove_prefix(1);
        has_odd_byte_ = false;
    }
    const std::size_t n = bytes.size() / 2;
    const std::size_t old = samples_.size();
    // A file that claimed less (or nothing) but keeps coming stops at the same bound.
    if ((static_cast<std::uint64_t>(old) + n) * 2 > max_pcm_bytes_)
        throw AudioError(
            too_long_for_memory((static_cast<std::uint64_t>(old) + n) * 2, max_pcm_bytes_));
    // Past the estimate the buffer moves: the helper must not go on with the old one.
    if (old + n + 1 > samples_.capacity()) stop_preparing();
    // A lone byte gives no sample; memcpy must not see the null data() of an empty buffer.
    if (n > 0) {
        samples_.resize(old + n);
        std::memcpy(samples_.data() + old, bytes.data(), n * 2);
    }
    if (bytes.size() % 2) {
        odd_byte_ = bytes.back();
        has_odd_byte_ = true;
    }
}

}  // namespace marloft::audio
