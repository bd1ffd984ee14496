// ffmpeg's WAV stream into decoded audio. See wav_stream.h.
#include "audio/wav_stream.h"

#include <sys/mman.h>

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

// The WAV header that ffmpeg writes to a pipe is a few dozen bytes, plus any metadata chunk.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// PCM held back while the duration line is still on its way (it normally comes with the first
// block): past this, the buffer is sized without it.
constexpr std::size_t kMaxPendingBytes = 8 << 20;
// ffmpeg's description of its input is a few kilobytes; the duration line is near its top.
constexpr std::size_t kMaxDescriptionBytes = 1 << 20;
// Slack over the stated length: containers round their duration, and a decoder may add a frame.
constexpr double kReserveSlack = 1.002;
constexpr double kReserveExtraSeconds = 1.0;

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

// Hundreds of megabytes are written once, front to back: in 4 KiB pages every page costs a fault
// on first touch, which on a virtual machine takes longer than copying the page. Where the
// system offers transparent huge pages on request, the buffer asks for them (2 MiB each).
void ask_for_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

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
        if (!parse_header()) {
            if (pending_.size() > kMaxHeaderBytes) throw AudioError(kBadHeader);
            return;
        }
        pending_.erase(0, data_offset_);
    }
    if (duration_.seen || pending_.size() > kMaxPendingBytes) settle();
}

void WavStreamReader::watch(std::string_view stderr_bytes) {
    if (duration_.seen) return;
    description_.append(stderr_bytes);
    duration_ = find_duration(description_);
    if (!duration_.seen && description_.size() > kMaxDescriptionBytes) duration_.seen = true;
    if (duration_.seen) {
        std::string().swap(description_);
        if (in_data_ && !settled_) settle();
    }
}

DecodedAudio WavStreamReader::finish() {
    if (!in_data_) throw AudioError("O ffmpeg não produziu áudio.");
    if (!settled_) settle();
    // A trailing odd byte cannot be a sample; a frame cut short cannot be played.
    samples_.resize(samples_.size() - samples_.size() % static_cast<std::size_t>(channels_));
    return DecodedAudio(rate_, channels_, std::move(samples_));
}

// True once the "data" chunk is found; the format must have come before it.
bool WavStreamReader::parse_header() {
    if (pending_.size() < 12) return false;
    if (pending_.compare(0, 4, "RIFF") != 0 || pending_.compare(8, 4, "WAVE") != 0)
        throw AudioError(kBadHeader);
    std::size_t pos = 12;
    while (pending_.size() >= pos + 8) {
        const std::string_view id(pending_.data() + pos, 4);
        const std::uint32_t size = le32(pending_.data() + pos + 4);
        if (id == "data") {
            if (channels_ == 0) throw AudioError(kBadHeader);
            in_data_ = true;
            data_offset_ = pos + 8;
            return true;
        }
        if (id == "fmt ") {
            if (size < 16) throw AudioError(kBadHeader);
            if (pending_.size() < pos + 8 + 16) return false;
            const char* f = pending_.data() + pos + 8;
            const std::uint16_t tag = le16(f), channels = le16(f + 2), bits = le16(f + 14);
            const std::uint32_t rate = le32(f + 4);
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || channels == 0 || rate == 0 ||
                rate > 0x7FFFFFFF)
                throw AudioError(kBadHeader);
            channels_ = channels;
            rate_ = static_cast<int>(rate);
        }
        pos += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    return false;
}

// Sizes the buffer (from the duration when there is one) and moves the held PCM into it.
void WavStreamReader::settle() {
    settled_ = true;
    reserve();
    append_pcm(pending_);
    std::string().swap(pending_);
}

void WavStreamReader::reserve() {
    if (!duration_.seconds || !(*duration_.seconds > 0)) return;
    const double samples =
        (*duration_.seconds * kReserveSlack + kReserveExtraSeconds) * rate_ * channels_;
    if (!(samples < 1e12)) return;  // an absurd duration: let the buffer grow instead
    try {
        samples_.reserve(static_cast<std::size_t>(samples));
    } catch (const std::bad_alloc&) {
        return;  // not enough memory for the estimate; the decode itself will tell if it fits
    } catch (const std::length_error&) {
        return;
    }
    ask_for_huge_pages(samples_.data(), samples_.capacity() * sizeof(std::int16_t));
}

void WavStreamReader::append_pcm(std::string_view bytes) {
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

}  // namespace marloft::audio
