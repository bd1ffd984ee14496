// Decoding a file in two parts at once, joined where both are proven equal. See decoded_audio.h.
//
// Part A decodes from the start to a little past the seam (the middle of the file); part B seeks
// to a little before the seam and decodes to the end. Both write into the one final buffer: A
// from frame 0, B from the frame where its seek should have put it, so that in the usual case
// nothing is moved afterwards. Only A's frames past the point where B's region may begin go to a
// small side buffer, since B's frames take that place.
//
// A decoder after a seek gives a short stretch that the whole decode does not (MP3's bit
// reservoir and filter histories start empty), and the seek itself may land near rather than
// on the frame asked for. So B's place in the whole is found, not assumed: a window of B's
// frames past its warm-up must occur exactly once in A's overlap, and from there to the end of
// the overlap A and B must agree on every sample. A is the start of the whole decode (the same
// decoder from the same first byte), so the audio is A up to that frame and B from it on. The
// seconds of agreement stand for the rest of the file: a decoder's state is made of the last
// frames it read and wrote (bit reservoir, overlap-add and filter histories), so once B has
// given A's samples for seconds it holds the whole decode's state and goes on as it does.
// Decoders whose state after a seek never settles (AAC's noise substitution draws from a
// generator that runs through the whole file) fail the check, and the file is decoded whole.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/parts_join.h"
#include "audio/wav_stream.h"
#include "util/job.h"
#include "util/page_preparer.h"

namespace marloft::audio {
namespace {

// ---- limits ----
// The shortest file whose seam leaves room for the overlap, the seek slack and the probe's lead
// on both sides, with some to spare; shorter ones are always decoded whole.
constexpr double kMinGeometrySeconds = 60.0;
// A runs this far past the seam and B starts this far before it: the overlap where the join is
// looked for and checked is twice this.
constexpr double kOverlapSeconds = 4.0;
// How far before its expected place B's first frame may lie and still be found; A's frames from
// there on go to the side buffer.
constexpr double kSeekSlackSeconds = 2.0;
// The probe starts this far before B: far enough that its own warm-up is over where B's ends.
constexpr double kProbeLeadSeconds = 3.0;
// How often the probe looks whether B has got through the overlap.
constexpr std::chrono::milliseconds kProbeWait{5};

// Thrown inside a part to end it: the file is then decoded whole.
class WholeInstead : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Locale-free: the process locale (which Qt sets from the environment) may write a decimal
// comma, which ffmpeg refuses in a time.
std::string seconds_argument(double seconds) {
    char text[32];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// Where the parts' frames go, fixed by the first header that arrives.
struct Layout {
    int rate = 0;
    int channels = 0;
    std::size_t frame_bytes = 0;
    std::size_t capacity_frames = 0;  // of the final buffer
    std::size_t b_expected = 0;       // the frame of the whole where B's first frame is written
    std::size_t side_from = 0;        // A's frames from here on go to the side buffer
};

// The final buffer and the side buffer, sized once the format is known. The two parts' threads
// write into disjoint ranges of them.
class SharedBuffers {
  public:
    SharedBuffers(double duration, double b_start, double a_end, std::uint64_t max_pcm_bytes)
        : duration_(duration), b_start_(b_start), a_end_(a_end), max_pcm_bytes_(max_pcm_bytes) {}

    // The ranges that part A (`is_a`) or B may write, in order. Sizes the buffers at the first
    // call; throws WholeInstead when the format differs from the other part's, when the
    // duration gives more PCM than allowed (the whole decode then refuses it as it always
    // does) or when memory is short.
    std::vector<std::span<char>> ranges_for(bool is_a, const WavFormat& format) {
        std::lock_guard lock(mutex_);  // guards layout_ and the buffers' sizing
        if (!layout_) size_buffers(format);
        if (format.rate != layout_->rate || format.channels != layout_->channels)
            throw WholeInstead("the parts' formats differ");
        char* data = reinterpret_cast<char*>(samples_.data());
        const Layout& l = *layout_;
        if (is_a) return {{data, l.side_from * l.frame_bytes}, {side_.data(), side_.size()}};
        return {{data + l.b_expected * l.frame_bytes,
                 (l.capacity_frames - l.b_expected) * l.frame_bytes}};
    }

    // The PCM bytes of the whole file by its duration, 0 before the format is known. Any thread.
    double expected_bytes() const { return expected_bytes_.load(); }
    // Read after both parts have ended.
    const std::optional<Layout>& layout() const { return layout_; }
    // The layout and the final buffer while the parts run: absent before the first header.
    std::optional<std::pair<Layout, const char*>> layout_now() const {
        std::lock_guard lock(mutex_);
        if (!layout_) return std::nullopt;
        return std::make_pair(*layout_, reinterpret_cast<const char*>(samples_.data()));
    }
    PcmSamples& samples() { return samples_; }
    std::vector<char>& side() { return side_; }
    void stop_preparing() {
        if (preparing_) preparing_->stop();
    }
    void release() {
        stop_preparing();
        PcmSamples().swap(samples_);
        std::vector<char>().swap(side_);
    }

  private:
    void size_buffers(const WavFormat& format) {
        Layout l;
        l.rate = format.rate;
        l.channels = format.channels;
        l.frame_bytes = static_cast<std::size_t>(format.channels) * sizeof(std::int16_t);
        const double rate = format.rate;
        if (duration_ * rate * static_cast<double>(l.frame_bytes) >
            static_cast<double>(max_pcm_bytes_))
            throw WholeInstead("the PCM would pass the memory bound");
        const double frames = reserved_seconds(duration_) * rate;
        if (!(frames < 1e11)) throw WholeInstead("an absurd duration");
        l.capacity_frames = std::min(static_cast<std::size_t>(frames),
                                     static_cast<std::size_t>(max_pcm_bytes_ / l.frame_bytes));
        l.b_expected = static_cast<std::size_t>(std::llround(b_start_ * rate));
        l.side_from = static_cast<std::size_t>(
            std::max(0.0, std::round((b_start_ - kSeekSlackSeconds) * rate)));
        // A ends at a_end_; a second more covers a decoder's last frame.
        const auto side_frames =
            static_cast<std::size_t>(std::llround((a_end_ + 1.0) * rate)) - l.side_from;
        if (l.b_expected >= l.capacity_frames) throw WholeInstead("the seam is past the buffer");
        try {
            samples_.resize(l.capacity_frames * static_cast<std::size_t>(l.channels));
            side_.resize(side_frames * l.frame_bytes);
        } catch (const std::bad_alloc&) {
            throw WholeInstead("no memory for the buffer");
        } catch (const std::length_error&) {
            throw WholeInstead("no memory for the buffer");
        }
        // Each part fills its own range front to back: the helper keeps ahead of both.
        char* data = reinterpret_cast<char*>(samples_.data());
        preparing_.emplace(
            std::vector<std::span<char>>{{data, l.side_from * l.frame_bytes},
                                         {data + l.b_expected * l.frame_bytes,
                                          (l.capacity_frames - l.b_expected) * l.frame_bytes}});
        layout_ = l;
        expected_bytes_ = duration_ * rate * static_cast<double>(l.frame_bytes);
    }

    const double duration_, b_start_, a_end_;
    const std::uint64_t max_pcm_bytes_;
    mutable std::mutex mutex_;
    std::optional<Layout> layout_;
    PcmSamples samples_;
    std::vector<char> side_;
    std::optional<util::PagePreparer> preparing_;
    std::atomic<double> expected_bytes_{0};
};

// One part's WAV stream: the header, then its PCM bytes into its ranges, one after the other.
class PartSink {
  public:
    PartSink(SharedBuffers& buffers, bool is_a) : buffers_(buffers), is_a_(is_a) {}

    void feed(std::string_view bytes) {
        if (ranges_.empty()) {
            head_.append(bytes);
            const auto format = parse_wav_header(head_);
            if (!format) return;
            ranges_ = buffers_.ranges_for(is_a_, *format);
            const std::string pcm = head_.substr(format->data_offset);
            std::string().swap(head_);
            return write(pcm);
        }
        write(bytes);
    }

    bool started() const { return !ranges_.empty(); }
    // PCM bytes received; any thread may read it while the part runs, and then read the bytes
    // written so far.
    std::uint64_t received() const { return received_.load(std::memory_order_acquire); }

  private:
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            if (range_ == ranges_.size()) throw WholeInstead("a part came out longer than planned");
            const std::span<char> into = ranges_[range_];
            const std::size_t n = std::min(bytes.size(), into.size() - at_);
            std::memcpy(into.data() + at_, bytes.data(), n);
            at_ += n;
            bytes.remove_prefix(n);
            received_.fetch_add(n, std::memory_order_release);
            if (at_ == into.size()) {
                ++range_;
                at_ = 0;
            }
        }
    }

    SharedBuffers& buffers_;
    const bool is_a_;
    std::string head_;
    std::vector<std::span<char>> ranges_;
    std::size_t range_ = 0;  // the range being written, and the bytes written into it
    std::size_t at_ = 0;
    std::atomic<std::uint64_t> received_{0};
};

// How one part ended.
struct PartOutcome {
    std::exception_ptr error;
    int exit_code = 0;
};

PartOutcome run_part(std::vector<std::string> argv, PartSink& sink,
                     const std::function<void()>& on_received,
                     const std::function<void(std::string_view)>& watch) {
    PartOutcome outcome;
    try {
        util::ChildProcess child;
        child.argv = std::move(argv);
        child.on_stdout = [&](std::string_view chunk) {
            sink.feed(chunk);
            on_received();
        };
        outcome.exit_code = run_ffmpeg(std::move(child), watch).exit_code;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

std::exception_ptr first_failure(const std::exception_ptr& a, const std::exception_ptr& b) {
    if (!a || !b) return a ? a : b;
    try {
        std::rethrow_exception(a);
    } catch (const util::Cancelled&) {
        return b;
    } catch (...) {
        return a;
    }
}

std::string what(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

// The codec of the input's first audio stream, from ffmpeg's description of its input
// ("    Stream #0:0: Audio: mp3, 44100 Hz, ..."), once that line has come.
std::optional<std::string> input_audio_codec(std::string_view description) {
    constexpr std::string_view kAudio = "Audio: ";
    const auto at = description.find(kAudio);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + kAudio.size();
    const auto end = description.find_first_of(" ,(\r\n", start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(description.substr(start, end - start));
}

// Codecs whose decoders, measured here, give the whole decode's samples within a second of a
// seek: the probe would only cost them a third ffmpeg. Any other codec is probed; either way
// the join itself is proven from the samples.
bool settles_after_seek(std::string_view codec) {
    return codec.starts_with("pcm_") || codec == "flac" || codec == "mp3" || codec == "vorbis" ||
           codec == "opus";
}

// A third, short decode that tells early whether B will join A, so that a file whose decoder
// never settles after a seek (AAC with noise substitution, whose generator runs through the
// whole file) is decoded whole at once rather than after both parts. It seeks a little before
// B and decodes through the overlap; if B does not settle to it, B will not settle to A. Its
// verdict only ever sends the file to the whole decode: the join itself is proven against A.
class Probe {
  public:
    explicit Probe(double seconds) : seconds_(seconds) {}

    void feed(std::string_view bytes) {
        if (format_) {
            // A second past its length is all the probe keeps.
            pcm_.append(
                bytes.substr(0, std::min(bytes.size(), cap_ - std::min(cap_, pcm_.size()))));
            return;
        }
        pcm_.append(bytes);
        format_ = parse_wav_header(pcm_);
        if (!format_) return;
        pcm_.erase(0, format_->data_offset);
        cap_ = static_cast<std::size_t>((seconds_ + 1.0) * format_->rate) *
               static_cast<std::size_t>(format_->channels) * sizeof(std::int16_t);
        pcm_.reserve(cap_);
    }

    // Why B will not join, once the probe has ended and B has got through the overlap (or
    // ended); nothing when it may. `b_done` tells that B's thread has ended.
    std::optional<std::string> verdict(const SharedBuffers& buffers, const PartSink& b,
                                       const std::atomic<bool>& b_done, const util::Job& job) {
        const double overlap = 2 * kOverlapSeconds;
        while (true) {
            if (job.cancelled()) return std::nullopt;
            const double expected = buffers.expected_bytes();
            if (expected > 0 && format_) {
                const double needed = overlap * format_->rate * format_->channels * 2.0;
                if (static_cast<double>(b.received()) >= needed) break;
            }
            if (b_done) break;
            std::this_thread::sleep_for(kProbeWait);
        }
        const auto now = buffers.layout_now();
        if (!format_ || !now || now->first.rate != format_->rate ||
            now->first.channels != format_->channels)
            return std::nullopt;
        const Layout& l = now->first;
        if (static_cast<double>(b.received()) <
            overlap * l.rate * static_cast<double>(l.frame_bytes))
            return "probe: the second part ended within the overlap";
        const std::size_t b_frames =
            std::min<std::size_t>(static_cast<std::size_t>(b.received()) / l.frame_bytes,
                                  static_cast<std::size_t>(overlap * l.rate));
        const auto found = find_agreement(pcm_.data(), pcm_.size() / l.frame_bytes,
                                          now->second + l.b_expected * l.frame_bytes, b_frames,
                                          l.frame_bytes, l.rate);
        if (const auto* why = std::get_if<std::string>(&found)) return "probe: " + *why;
        return std::nullopt;
    }

  private:
    double seconds_;
    std::size_t cap_ = 0;
    std::string pcm_;  // the header, then the PCM
    std::optional<WavFormat> format_;
};

// Joins the parts in the final buffer, or says why it cannot. `a_bytes` and `b_bytes` are the
// PCM bytes each part gave.
std::optional<std::string> join(SharedBuffers& buffers, std::uint64_t a_bytes,
                                std::uint64_t b_bytes, std::int64_t& seek_error_frames) {
    const Layout& l = *buffers.layout();
    buffers.stop_preparing();
    PartsInBuffer parts;
    parts.whole = reinterpret_cast<char*>(buffers.samples().data());
    parts.capacity_frames = l.capacity_frames;
    parts.frame_bytes = l.frame_bytes;
    parts.rate = l.rate;
    parts.side = buffers.side().data();
    parts.side_from = l.side_from;
    parts.a_frames = static_cast<std::size_t>(a_bytes) / l.frame_bytes;
    parts.b_expected = l.b_expected;
    parts.b_frames = static_cast<std::size_t>(b_bytes) / l.frame_bytes;
    const auto joined = join_parts(parts);
    if (const auto* why = std::get_if<std::string>(&joined)) return *why;
    const auto& done = std::get<JoinedParts>(joined);
    seek_error_frames = done.seek_error_frames;
    buffers.samples().resize(done.frames * static_cast<std::size_t>(l.channels));
    return std::nullopt;
}

}  // namespace

DecodedAudio decode_audio_in_parts(const std::string& ffmpeg, const std::filesystem::path& path,
                                   double duration_seconds, const DecodeOptions& options,
                                   PartsReport* report, double min_seconds) {
    PartsReport local;
    PartsReport& outcome = report ? *report : local;
    outcome = {};
    // Progress never goes back, even when the whole decode starts again from 0.
    std::mutex progress_mutex;  // guards progress_shown and the calls to on_progress
    double progress_shown = 0;
    const auto progress = [&](double share) {
        if (!options.on_progress) return;
        std::lock_guard lock(progress_mutex);
        if (share <= progress_shown) return;
        progress_shown = share;
        options.on_progress(share);
    };
    const auto whole = [&](std::string why) {
        outcome.whole_because = std::move(why);
        DecodeOptions whole_options = options;
        whole_options.on_progress = [&](double share) { progress(share); };
        return decode_audio(ffmpeg, path, whole_options);
    };
    if (!options.watch_filter.empty()) return whole("a watching filter needs one run");
    if (!(duration_seconds >= std::max(min_seconds, kMinGeometrySeconds)))
        return whole("short or unknown duration");

    const double seam = duration_seconds / 2;
    const double b_start = seam - kOverlapSeconds, a_end = seam + kOverlapSeconds;
    std::optional<std::string> why_whole;
    {
        SharedBuffers buffers(duration_seconds, b_start, a_end, options.max_pcm_bytes);
        PartSink a(buffers, true), b(buffers, false);
        const auto received = [&] {
            const double expected = buffers.expected_bytes();
            if (expected > 0)
                progress(
                    std::min(1.0, static_cast<double>(a.received() + b.received()) / expected));
        };

        // Both parts work for a job of their own, so that either can end the other; it is
        // cancelled too when the caller's job is.
        util::Job* const caller = util::current_job();
        util::Job parts_job;
        parts_job.watch_client([caller] { return caller && caller->cancelled(); });

        // A's description of the input is the whole decode's: its stated duration is what a
        // whole decode would hold the memory bound against.
        std::string description;
        StatedDuration a_stated;

        // A stops at a length (an output option), B starts at a seek (an input option, so that
        // the demuxer seeks instead of the decoder running from the start).
        auto a_argv = wav_decode_arguments(ffmpeg, path, {}, {"-t", seconds_argument(a_end)});
        auto b_argv = wav_decode_arguments(ffmpeg, path, {"-ss", seconds_argument(b_start)});
        // The probe (see Probe), on a thread of its own; without a thread, the parts go on
        // without it.
        std::atomic<bool> b_done{false};
        Probe probe(kProbeLeadSeconds + 2 * kOverlapSeconds);
        std::optional<std::string> probe_says;
        std::thread probe_thread;
        auto probe_argv = wav_decode_arguments(
            ffmpeg, path, {"-ss", seconds_argument(std::max(0.0, b_start - kProbeLeadSeconds))},
            {"-t", seconds_argument(kProbeLeadSeconds + 2 * kOverlapSeconds)});
        PartOutcome b_outcome;
        std::thread b_thread;
        try {
            b_thread = std::thread([&] {
                util::JobScope scope(&parts_job);
                b_outcome = run_part(std::move(b_argv), b, received, {});
                if (b_outcome.error || b_outcome.exit_code != 0) parts_job.cancel();
                b_done = true;
            });
        } catch (const std::system_error&) {
            return whole("no thread for part B");
        }
        // The probe, for decoders not known to settle within a frame or two after a seek: the
        // codec is in A's description of its input, and when it is not (or not known) by A's
        // first PCM, the probe runs anyway. On A's thread only.
        bool probe_decided = false;
        const auto decide_probe = [&](std::optional<std::string> codec) {
            probe_decided = true;
            if (codec && settles_after_seek(*codec)) return;
            try {
                probe_thread = std::thread([&] {
                    util::JobScope scope(&parts_job);
                    try {
                        util::ChildProcess child;
                        child.argv = std::move(probe_argv);
                        child.on_stdout = [&](std::string_view chunk) { probe.feed(chunk); };
                        if (run_ffmpeg(std::move(child)).exit_code != 0) return;
                        probe_says = probe.verdict(buffers, b, b_done, parts_job);
                        if (probe_says) parts_job.cancel();
                    } catch (...) {
                        // A probe that fails tells nothing; the parts go on.
                    }
                });
            } catch (const std::system_error&) {
            }
        };
        const auto watch_a = [&](std::string_view chunk) {
            if (a_stated.seen && probe_decided) return;
            description.append(chunk);
            if (!a_stated.seen) a_stated = find_duration(description);
            if (!probe_decided) {
                if (auto codec = input_audio_codec(description)) decide_probe(std::move(codec));
            }
            if (description.size() > kMaxDescriptionBytes) {
                a_stated.seen = true;
                if (!probe_decided) decide_probe(std::nullopt);
            }
        };
        const auto received_a = [&] {
            if (!probe_decided) decide_probe(std::nullopt);
            received();
        };
        PartOutcome a_outcome;
        {
            util::JobScope scope(&parts_job);
            a_outcome = run_part(std::move(a_argv), a, received_a, watch_a);
            if (a_outcome.error || a_outcome.exit_code != 0) parts_job.cancel();
        }
        b_thread.join();
        if (probe_thread.joinable()) probe_thread.join();
        if (caller && caller->cancelled()) throw util::Cancelled();

        if (probe_says)
            why_whole = *probe_says;
        else if (a_outcome.error || b_outcome.error)
            // The part that failed first, not the one that it stopped.
            why_whole = "a part failed: " + what(first_failure(a_outcome.error, b_outcome.error));
        else if (a_outcome.exit_code != 0 || b_outcome.exit_code != 0)
            why_whole = "ffmpeg failed on a part";
        else if (!a.started() || !b.started())
            why_whole = "a part gave no audio";
        else
            why_whole = join(buffers, a.received(), b.received(), outcome.seek_error_frames);
        if (!why_whole) {
            // The whole decode's bounds: the stated duration, then the PCM itself.
            const Layout& l = *buffers.layout();
            const double stated_bytes =
                a_stated.seconds ? *a_stated.seconds * l.rate * static_cast<double>(l.frame_bytes)
                                 : 0.0;
            const std::uint64_t bytes = buffers.samples().size() * sizeof(std::int16_t);
            if (stated_bytes > static_cast<double>(options.max_pcm_bytes) ||
                bytes > options.max_pcm_bytes)
                why_whole = "the PCM passes the memory bound";
        }
        if (!why_whole) {
            outcome.joined = true;
            progress(1.0);
            const Layout l = *buffers.layout();
            return DecodedAudio(l.rate, l.channels, std::move(buffers.samples()));
        }
        // Free the parts' memory before the whole decode takes its own.
        buffers.release();
    }
    return whole(*why_whole);
}

}  // namespace marloft::audio
