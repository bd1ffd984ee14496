// Decoding a file in two parts at once, joined where both are proven equal. See decoded_audio.h.
//
// Part A decodes from the start to a little past the seam (the middle of the file); part B seeks
// to a little before the seam and decodes to the end. Where the system offers memory files
// (util/memory_file.h), each part writes into one of its own: A from the start of its file, B
// from the place in its file where its frames lie at the same offsets as in A's, so that the
// audio is a view of A's pages up to the join and B's after it, and in the usual case no byte is
// copied. B starts once A's header tells the frame size, which fixes that place. A need not wait
// for the file's duration (ffprobe answers beside it): it starts without a length, and once the
// duration comes, it is stopped at its length, or, for a short file or a failed probe, carries
// on as the whole decode. The parts' pages are read once as they are placed in the view, by
// each part's thread, and by the first to end for the other.
// Elsewhere both write through pipes into the one final buffer, sized from the duration: A from
// frame 0, B from the frame where its seek should have put it; only A's frames past the point
// where B's region may begin go to a small side buffer, since B's frames take that place.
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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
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
#include "audio/wav_in_file.h"
#include "audio/wav_stream.h"
#include "util/job.h"
#include "util/memory_file.h"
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

// Thrown by A's tick once A has given all that the parts need of it: A's child is stopped there,
// and A has done its part.
class EnoughOfA : public std::exception {
  public:
    const char* what() const noexcept override { return "part A reached its length"; }
};

// Where the parts meet, from the file's duration.
struct Geometry {
    double duration = 0;
    double b_start = 0;  // B's seek
    double a_end = 0;    // how far A decodes
};

// The geometry for a file of `duration` seconds, or why it is decoded whole.
std::variant<Geometry, std::string> plan_for(double duration, double min_seconds) {
    if (!(duration >= std::max(min_seconds, kMinGeometrySeconds)))
        return std::string("short or unknown duration");
    const double seam = duration / 2;
    return Geometry{duration, seam - kOverlapSeconds, seam + kOverlapSeconds};
}

// Locale-free: the process locale (which Qt sets from the environment) may write a decimal
// comma, which ffmpeg refuses in a time.
std::string seconds_argument(double seconds) {
    char text[32];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// ---- what both ways share ----

// The parts' format, fixed by the first header that arrives.
struct PartsFormat {
    int rate = 0;
    int channels = 0;
    std::size_t frame_bytes = 0;
};

// B's first PCM bytes, for the probe, with B's format.
struct FirstPcm {
    PartsFormat format;
    std::string bytes;
};

// How one part ended.
struct PartOutcome {
    std::exception_ptr error;
    int exit_code = 0;
};

// Where the parts write and how they are joined: into memory files (FileWay) or through pipes
// into one buffer (BufferWay). Each calls the `on_more` it was made with, on the part's own
// thread, whenever a part (`is_a`) gave more PCM.
class PartsWay {
  public:
    virtual ~PartsWay() = default;
    // Runs part A on this thread; `watch` sees its stderr.
    virtual PartOutcome run_a(std::vector<std::string> argv,
                              const std::function<void(std::string_view)>& watch) = 0;
    // Runs part B on this (another) thread.
    virtual PartOutcome run_b(std::vector<std::string> argv) = 0;
    // Once the duration is known, before B starts: the geometry, or nothing when the file is to
    // be decoded whole, A carrying on to the file's end. A way whose A may start before (the
    // memory files') stops A at its length once told; the other is given its geometry when made
    // and A its length. Any thread.
    virtual void plan(const std::optional<Geometry>& /*geometry*/) {}
    // After A carried on as the whole decode and ended well: its audio.
    virtual DecodedAudio take_a() { throw std::logic_error("no whole decode in this way"); }
    // The share of the whole file's PCM that both parts gave so far; absent before the format
    // is known. Any thread.
    virtual std::optional<double> share_done() const = 0;
    // The PCM bytes B gave so far. Any thread.
    virtual std::uint64_t b_bytes() const = 0;
    // Up to `bytes` of B's first PCM bytes, those it already gave; absent before its format is
    // known. Any thread.
    virtual std::optional<FirstPcm> b_first(std::size_t bytes) const = 0;
    // After both parts ended: whether both gave a header, then the join (or why not).
    virtual bool started() const = 0;
    virtual std::optional<std::string> join(std::int64_t& seek_error_frames) = 0;
    // After a join: the format, the joined PCM's size, and the audio.
    virtual PartsFormat format() const = 0;
    virtual std::uint64_t joined_bytes() const = 0;
    virtual DecodedAudio take() = 0;
};

using OnMore = std::function<void(bool is_a)>;

PartOutcome run_child(util::ChildProcess child,
                      const std::function<void(std::string_view)>& watch) {
    PartOutcome outcome;
    try {
        outcome.exit_code = run_ffmpeg(std::move(child), watch).exit_code;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// ---- through pipes into one buffer ----

// Where the parts' frames go in the buffer, fixed by the first header that arrives.
struct Layout {
    int rate = 0;
    int channels = 0;
    std::size_t frame_bytes = 0;
    std::size_t capacity_frames = 0;  // of the final buffer (the pipes' way only)
    std::size_t b_expected = 0;       // the frame of the whole where B's first frame is written
    std::size_t side_from = 0;        // A's frames from here on go to the side buffer
};
// The layout that the first header fixes, but for the buffer's capacity: the frame size, where
// B's first frame is expected and from where B may begin. Throws WholeInstead when the file's
// duration gives more PCM than allowed (the whole decode then refuses it as it always does).
Layout layout_for(const WavFormat& format, double duration, double b_start,
                  std::uint64_t max_pcm_bytes) {
    Layout l;
    l.rate = format.rate;
    l.channels = format.channels;
    l.frame_bytes = static_cast<std::size_t>(format.channels) * sizeof(std::int16_t);
    const double rate = format.rate;
    if (duration * rate * static_cast<double>(l.frame_bytes) > static_cast<double>(max_pcm_bytes))
        throw WholeInstead("the PCM would pass the memory bound");
    l.b_expected = static_cast<std::size_t>(std::llround(b_start * rate));
    l.side_from =
        static_cast<std::size_t>(std::max(0.0, std::round((b_start - kSeekSlackSeconds) * rate)));
    return l;
}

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
    const PcmSamples& samples() const { return samples_; }
    std::vector<char>& side() { return side_; }
    void stop_preparing() {
        if (preparing_) preparing_->stop();
    }

  private:
    void size_buffers(const WavFormat& format) {
        Layout l = layout_for(format, duration_, b_start_, max_pcm_bytes_);
        const double rate = format.rate;
        const double frames = reserved_seconds(duration_) * rate;
        if (!(frames < 1e11)) throw WholeInstead("an absurd duration");
        l.capacity_frames = std::min(static_cast<std::size_t>(frames),
                                     static_cast<std::size_t>(max_pcm_bytes_ / l.frame_bytes));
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

// Joins the parts in the final buffer, or says why it cannot. `a_bytes` and `b_bytes` are the
// PCM bytes each part gave.
std::optional<std::string> join_in_buffer(SharedBuffers& buffers, std::uint64_t a_bytes,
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

class BufferWay final : public PartsWay {
  public:
    BufferWay(double duration, double b_start, double a_end, std::uint64_t max_pcm_bytes,
              OnMore on_more)
        : buffers_(duration, b_start, a_end, max_pcm_bytes), on_more_(std::move(on_more)) {}

    PartOutcome run_a(std::vector<std::string> argv,
                      const std::function<void(std::string_view)>& watch) override {
        return run(std::move(argv), a_, true, watch);
    }
    PartOutcome run_b(std::vector<std::string> argv) override {
        return run(std::move(argv), b_, false, {});
    }
    std::optional<double> share_done() const override {
        const double expected = buffers_.expected_bytes();
        if (!(expected > 0)) return std::nullopt;
        return std::min(1.0, static_cast<double>(a_.received() + b_.received()) / expected);
    }
    std::uint64_t b_bytes() const override { return b_.received(); }
    std::optional<FirstPcm> b_first(std::size_t bytes) const override {
        const auto now = buffers_.layout_now();
        if (!now) return std::nullopt;
        const Layout& l = now->first;
        const std::size_t n = std::min<std::size_t>(bytes, b_.received());
        return FirstPcm{{l.rate, l.channels, l.frame_bytes},
                        std::string(now->second + l.b_expected * l.frame_bytes, n)};
    }
    bool started() const override { return a_.started() && b_.started(); }
    std::optional<std::string> join(std::int64_t& seek_error_frames) override {
        return join_in_buffer(buffers_, a_.received(), b_.received(), seek_error_frames);
    }
    PartsFormat format() const override {
        const Layout& l = *buffers_.layout();
        return {l.rate, l.channels, l.frame_bytes};
    }
    std::uint64_t joined_bytes() const override {
        return buffers_.samples().size() * sizeof(std::int16_t);
    }
    DecodedAudio take() override {
        const Layout& l = *buffers_.layout();
        return DecodedAudio(l.rate, l.channels, std::move(buffers_.samples()));
    }
    ~BufferWay() override { buffers_.stop_preparing(); }

  private:
    PartOutcome run(std::vector<std::string> argv, PartSink& sink, bool is_a,
                    const std::function<void(std::string_view)>& watch) {
        util::ChildProcess child;
        child.argv = std::move(argv);
        child.on_stdout = [&](std::string_view chunk) {
            sink.feed(chunk);
            on_more_(is_a);
        };
        return run_child(std::move(child), watch);
    }

    SharedBuffers buffers_;
    PartSink a_{buffers_, true}, b_{buffers_, false};
    OnMore on_more_;
};

// ---- into memory files ----

std::uint64_t page_floor(std::uint64_t at) {
    return at / util::page_size() * util::page_size();
}
std::uint64_t page_ceil(std::uint64_t at) {
    return page_floor(at + util::page_size() - 1);
}

class FileWay final : public PartsWay {
  public:
    // `a_has_length`: A's child was given its length, so it ends there by itself.
    FileWay(util::MemoryFile a_file, util::MemoryFile b_file, bool a_has_length,
            std::uint64_t max_pcm_bytes, OnMore on_more)
        : a_file_(std::move(a_file)),
          b_file_(std::move(b_file)),
          a_has_length_(a_has_length),
          max_pcm_bytes_(max_pcm_bytes),
          on_more_(std::move(on_more)),
          a_(a_file_, 0, max_pcm_bytes) {}

    PartOutcome run_a(std::vector<std::string> argv,
                      const std::function<void(std::string_view)>& watch) override {
        util::ChildProcess child;
        child.argv = std::move(argv);
        child.stdout_file = &a_file_;
        child.on_tick = [&] {
            const bool more = a_.look();
            if (plan_.load(std::memory_order_acquire) == kParts) {
                if (a_.format() && !told_) tell_format(*a_.format());
                if (told_ && !a_has_length_ && a_.pcm_bytes() >= a_stop_bytes_) throw EnoughOfA();
            }
            a_bytes_.store(a_.pcm_bytes(), std::memory_order_relaxed);
            if (const auto share = a_.share_written())
                a_share_.store(*share, std::memory_order_relaxed);
            if (more) on_more_(true);
            return more;
        };
        PartOutcome outcome = run_child(std::move(child), [&](std::string_view chunk) {
            a_.watch(chunk);
            if (watch) watch(chunk);
        });
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const EnoughOfA&) {
                outcome.error = nullptr;
            } catch (...) {
            }
        }
        // The last tick may have come before the child's last writes.
        if (!outcome.error) {
            try {
                a_.look();
                a_bytes_.store(a_.pcm_bytes(), std::memory_order_relaxed);
            } catch (...) {
                outcome.error = std::current_exception();
            }
        }
        part_ended(true);
        if (!outcome.error && outcome.exit_code == 0) {
            place_a();
            follow_b();
        }
        return outcome;
    }

    PartOutcome run_b(std::vector<std::string> argv) override {
        PartOutcome outcome = decode_b(std::move(argv));
        // However B ended, or if it never started, A's thread stops following it.
        part_ended(false);
        if (!outcome.error && outcome.exit_code == 0) {
            place_b();
            follow_a();
        }
        return outcome;
    }

    void plan(const std::optional<Geometry>& geometry) override {
        if (geometry) geometry_ = *geometry;
        plan_.store(geometry ? kParts : kWhole, std::memory_order_release);
    }
    DecodedAudio take_a() override { return a_.finish(); }

    std::optional<double> share_done() const override {
        const double expected = expected_bytes_.load();
        if (expected > 0)
            return std::min(1.0, static_cast<double>(a_bytes_.load(std::memory_order_relaxed) +
                                                     b_bytes_.load(std::memory_order_relaxed)) /
                                     expected);
        const double a_share = a_share_.load(std::memory_order_relaxed);
        if (plan_.load(std::memory_order_acquire) == kWhole && a_share >= 0) return a_share;
        return std::nullopt;
    }
    std::uint64_t b_bytes() const override { return b_bytes_.load(std::memory_order_acquire); }
    std::optional<FirstPcm> b_first(std::size_t bytes) const override {
        const std::uint64_t start = b_pcm_start_.load(std::memory_order_acquire);
        if (start == 0) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(bytes, b_bytes());
        const Layout& l = *format_;  // set before B started
        return FirstPcm{{l.rate, l.channels, l.frame_bytes}, b_file_.read(start, n)};
    }
    bool started() const override { return a_.format() && b_ && b_->format(); }

    std::optional<std::string> join(std::int64_t& seek_error_frames) override {
        const WavFormat& af = *a_.format();
        const WavFormat& bf = *b_->format();
        if (af.rate != bf.rate || af.channels != bf.channels) return "the parts' formats differ";
        const Layout& l = *format_;
        const std::size_t fb = l.frame_bytes;
        const std::uint64_t a_pcm = a_.pcm_start();
        // A stopped by its tick may have gone a little past its length: the join looks no
        // further than a decoder's last frame after it, as with a length given to ffmpeg.
        const std::size_t a_frames =
            std::min(static_cast<std::size_t>(a_.pcm_bytes() / fb),
                     static_cast<std::size_t>(std::llround((geometry_.a_end + 1.0) * l.rate)));
        const std::size_t b_frames = static_cast<std::size_t>(b_->pcm_bytes() / fb);
        if (a_frames <= l.b_expected + kWindowFrames) return "part A ended before the overlap";
        // A's frames from where B may begin, and as many of B's first frames as can meet them.
        const std::string earlier =
            a_file_.read(a_pcm + l.side_from * fb, (a_frames - l.side_from) * fb);
        const std::size_t earlier_frames = earlier.size() / fb;
        const std::string later =
            b_file_.read(b_->pcm_start(), std::min(b_frames, 2 * earlier_frames) * fb);
        const auto found = find_agreement(earlier.data(), earlier_frames, later.data(),
                                          later.size() / fb, fb, l.rate);
        if (const auto* why = std::get_if<std::string>(&found)) return "parts: " + *why;
        // B's frame k is the whole's frame q.
        const std::size_t k = std::get<Agreement>(found).later_at;
        const std::size_t q = l.side_from + std::get<Agreement>(found).earlier_at;
        const std::size_t total_frames = q + (b_frames - k);
        // B's frame k must lie in B's file where frame q lies in A's. It does unless the seek
        // landed off the frame asked for, or B's header is not as long as A's: then B's frames
        // from k on are moved there.
        const std::uint64_t want = a_pcm + static_cast<std::uint64_t>(q) * fb;
        const std::uint64_t have = b_->pcm_start() + static_cast<std::uint64_t>(k) * fb;
        const std::uint64_t b_rest = static_cast<std::uint64_t>(b_frames - k) * fb;
        if (want != have) move_in_b(have, want, b_rest);
        // A's pages up to a page boundary where both agree, B's from there on.
        const std::uint64_t split = page_ceil(want);
        if (split > a_pcm + static_cast<std::uint64_t>(a_frames) * fb)
            return "no page boundary where the parts agree";
        const std::uint64_t end = want + b_rest;
        // B's thread placed its pages where they lie when the seek landed on the frame asked
        // for; after a move they are placed again.
        if (want != have || b_placed_from_ < split) b_placed_from_ = 0;
        if (view_ && view_->size() >= end) {
            // Each part's thread placed what is certainly its own; the rest goes in here.
            const std::uint64_t b_to = b_placed_from_ ? b_placed_from_ : end;
            view_->place(static_cast<std::size_t>(split), {&b_file_, split, b_to - split});
            view_->place(static_cast<std::size_t>(a_placed_),
                         {&a_file_, a_placed_, split - a_placed_});
            view_->shrink(static_cast<std::size_t>(end));
        } else {
            view_ = util::MappedFiles::map({{&a_file_, 0, split}, {&b_file_, split, end - split}});
        }
        joined_.emplace(l.rate, l.channels, std::move(*view_), static_cast<std::size_t>(a_pcm),
                        total_frames * static_cast<std::size_t>(l.channels));
        view_.reset();
        seek_error_frames =
            static_cast<std::int64_t>(q - k) - static_cast<std::int64_t>(l.b_expected);
        // What the view does not show: A past the split, B before it.
        a_file_.resize(split);
        b_file_.release(0, split);
        return std::nullopt;
    }

    PartsFormat format() const override {
        return {format_->rate, format_->channels, format_->frame_bytes};
    }
    std::uint64_t joined_bytes() const override {
        return joined_->samples().size() * sizeof(std::int16_t);
    }
    DecodedAudio take() override { return std::move(*joined_); }

  private:
    // How often B, waiting for A's header, looks whether its job was cancelled.
    static constexpr std::chrono::milliseconds kFormatWait{50};
    // The thread that follows the other part's pages does so in steps of at least, and at most,
    // these many bytes, and looks again this often when there is less.
    static constexpr std::uint64_t kFollowStep = std::uint64_t{1} << 20;
    static constexpr std::uint64_t kFollowMost = std::uint64_t{8} << 20;
    static constexpr std::chrono::milliseconds kFollowWait{2};

    // Runs B's child into its file, once A's header has told where.
    PartOutcome decode_b(std::vector<std::string> argv) {
        {
            std::unique_lock lock(mutex_);
            while (!format_ && !a_done_) {
                changed_.wait_for(lock, kFormatWait);
                if (const util::Job* job = util::current_job(); job && job->cancelled())
                    return {std::make_exception_ptr(util::Cancelled()), 0};
            }
            if (!format_) return {std::make_exception_ptr(WholeInstead("A gave no header")), 0};
        }
        PartOutcome outcome;
        try {
            // B's stream begins where, with a header as long as A's, its first frame lies at
            // the offset that frame has in A's file: b_expected frames past A's first.
            const Layout& l = *format_;
            b_file_.set_offset(l.b_expected * l.frame_bytes);
            b_.emplace(b_file_, l.b_expected * l.frame_bytes, max_pcm_bytes_);
            util::ChildProcess child;
            child.argv = std::move(argv);
            child.stdout_file = &b_file_;
            child.on_tick = [&] {
                const bool more = b_->look();
                publish_b();
                if (more) on_more_(false);
                return more;
            };
            outcome =
                run_child(std::move(child), [&](std::string_view chunk) { b_->watch(chunk); });
            if (!outcome.error) {
                b_->look();
                publish_b();
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    // On A's thread, at its first tick with both A's header and the geometry: B may start.
    void tell_format(const WavFormat& format) {
        told_ = true;
        const Layout l = layout_for(format, geometry_.duration, geometry_.b_start, max_pcm_bytes_);
        const double rate = format.rate;
        a_stop_bytes_ = static_cast<std::uint64_t>(std::llround(geometry_.a_end * rate)) *
                        static_cast<std::uint64_t>(l.frame_bytes);
        // The view of the audio, with room for the whole file as a whole decode's buffer would
        // be sized. Without it, the join makes one.
        try {
            const double room =
                static_cast<double>(a_.pcm_start()) +
                reserved_seconds(geometry_.duration) * rate * static_cast<double>(l.frame_bytes);
            if (room < 1e13) view_ = util::MappedFiles::reserve(static_cast<std::size_t>(room));
        } catch (const std::system_error&) {
        }
        std::lock_guard lock(mutex_);
        format_ = l;
        expected_bytes_ = geometry_.duration * rate * static_cast<double>(l.frame_bytes);
        changed_.notify_all();
    }

    // Once a part has ended, its thread puts the pages that are certainly that part's into the
    // view and touches them, so that the first reads of the audio need not wait for them. Then,
    // while the other part still decodes, it does the same with the other's certain pages as
    // they are written: on two cores the part that ends first leaves a core to spare, and the
    // last part then has little left to touch once it ends. A's certain pages are those before
    // the first frame where B may begin. B's are those past A's end, where they lie when the
    // seek landed on the frame asked for and B's header is as long as A's (then a frame lies at
    // the same offset in both files). A page of either file lies at its own offset in the view.
    // The threads place disjoint ranges. Best effort: the join places what they did not.

    // On the part's own thread once its child has ended: the other part's thread stops
    // following it, and B, if still waiting for A's header, stops waiting.
    void part_ended(bool is_a) {
        {
            std::lock_guard lock(mutex_);
            (is_a ? a_done_ : b_done_) = true;
        }
        changed_.notify_all();
    }

    // The end of A's certain pages, as far as `pcm_bytes` of its PCM reach. The format is known.
    std::uint64_t a_certain_to(std::uint64_t pcm_bytes) const {
        const Layout& l = *format_;
        const std::uint64_t start = a_.pcm_start();
        return page_floor(std::min(start + static_cast<std::uint64_t>(l.side_from) * l.frame_bytes,
                                   start + pcm_bytes));
    }
    // Where B's certain pages begin, for B's PCM starting at `b_pcm_start`; 0 when B's frames
    // do not lie at their planned offsets. The format is known.
    std::uint64_t b_certain_from(std::uint64_t b_pcm_start) const {
        const Layout& l = *format_;
        if (b_pcm_start !=
            a_.pcm_start() + static_cast<std::uint64_t>(l.b_expected) * l.frame_bytes)
            return 0;
        // The parts meet before A's length, and a decoder's last frame lies within a second
        // after it.
        const auto past_a =
            static_cast<std::uint64_t>(std::llround((geometry_.a_end + 1.0) * l.rate));
        return page_ceil(b_pcm_start +
                         (past_a - l.b_expected) * static_cast<std::uint64_t>(l.frame_bytes));
    }

    // Maps [from, to) of `file` at the same offsets in the view and reads each page once.
    bool place_and_touch(util::MemoryFile& file, std::uint64_t from, std::uint64_t to) {
        if (to <= from) return true;
        try {
            view_->place(static_cast<std::size_t>(from), {&file, from, to - from});
            view_->touch(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void place_a() {
        if (!view_ || !a_.format()) return;
        const std::uint64_t to = a_certain_to(a_.pcm_bytes());
        if (to == 0 || to > view_->size()) return;
        // B's thread may have followed A; it stopped when A ended.
        std::uint64_t from;
        {
            std::lock_guard lock(mutex_);
            from = std::min(a_followed_to_, to);
        }
        a_placed_ = place_and_touch(a_file_, from, to) ? to : 0;
    }
    void place_b() {
        if (!view_ || !b_->format()) return;
        const std::uint64_t from = b_certain_from(b_->pcm_start());
        const std::uint64_t end = b_->pcm_start() + b_->pcm_bytes();
        if (from == 0 || from >= end || end > view_->size()) return;
        std::uint64_t begin;
        {
            std::lock_guard lock(mutex_);
            begin = std::clamp(b_followed_to_, from, end);
        }
        b_placed_from_ = place_and_touch(b_file_, begin, end) ? from : 0;
    }

    // On the thread of the part that ended first, until the other ends.
    void follow_b() {
        follow(b_done_, b_file_, b_followed_to_,
               [this]() -> std::pair<std::uint64_t, std::uint64_t> {
                   const std::uint64_t start = b_pcm_start_.load(std::memory_order_acquire);
                   const std::uint64_t from = start ? b_certain_from(start) : 0;
                   if (from == 0) return {0, 0};
                   return {from, page_floor(start + b_bytes_.load(std::memory_order_acquire))};
               });
    }
    void follow_a() {
        follow(a_done_, a_file_, a_followed_to_,
               [this]() -> std::pair<std::uint64_t, std::uint64_t> {
                   return {0, a_certain_to(a_bytes_.load(std::memory_order_acquire))};
               });
    }
    // `written` tells the other part's certain range written so far; `followed_to`, guarded by
    // mutex_, how far this thread has placed and touched it.
    template <typename Written>
    void follow(const bool& other_done, util::MemoryFile& file, std::uint64_t& followed_to,
                const Written& written) {
        std::unique_lock lock(mutex_);
        if (!format_ || !view_) return;
        while (!other_done) {
            const auto [from, to] = written();
            const std::uint64_t begin = std::max(from, followed_to);
            const std::uint64_t end = std::min<std::uint64_t>(to, view_->size());
            if (end >= begin + kFollowStep) {
                // The other part's thread waits for at most one step to say it ended.
                const std::uint64_t step_end = std::min(end, begin + kFollowMost);
                if (!place_and_touch(file, begin, step_end)) return;
                followed_to = step_end;
                continue;
            }
            changed_.wait_for(lock, kFollowWait);
        }
    }

    // On B's thread: how far B has written, for the probe and the progress.
    void publish_b() {
        if (!b_->format()) return;
        b_bytes_.store(b_->pcm_bytes(), std::memory_order_release);
        b_pcm_start_.store(b_->pcm_start(), std::memory_order_release);
    }

    // Moves `bytes` of B's file from `from` to `to`.
    void move_in_b(std::uint64_t from, std::uint64_t to, std::uint64_t bytes) {
        const std::uint64_t low = page_floor(std::min(from, to));
        const std::uint64_t high = std::max(from, to) + bytes;
        b_file_.resize(std::max<std::uint64_t>(high, b_file_.offset()));
        const auto view = util::MappedFiles::map({{&b_file_, low, high - low}}, true);
        std::memmove(view.data() + (to - low), view.data() + (from - low), bytes);
    }

    util::MemoryFile a_file_, b_file_;
    // What the duration told: nothing yet, the parts, or the whole decode. The geometry is
    // written before the plan says kParts, and read only after.
    static constexpr int kPending = 0, kParts = 1, kWhole = 2;
    std::atomic<int> plan_{kPending};
    Geometry geometry_;
    const bool a_has_length_;
    const std::uint64_t max_pcm_bytes_;
    OnMore on_more_;
    WavInFile a_;                            // A's thread
    bool told_ = false;                      // A's thread
    std::uint64_t a_stop_bytes_ = 0;         // A's thread: A's length in PCM bytes, once told
    std::optional<WavInFile> b_;             // B's thread, then the caller's
    std::optional<util::MappedFiles> view_;  // made before B starts
    std::uint64_t a_placed_ = 0;             // A's pages in the view: [0, a_placed_)
    std::uint64_t b_placed_from_ = 0;        // B's pages in the view: from here on, or none
    std::optional<DecodedAudio> joined_;
    // Guards format_ until it is set, the parts' ends and how far each was followed.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Layout> format_;          // set once, before B starts
    bool a_done_ = false, b_done_ = false;  // the part's child has ended, or B never started
    std::uint64_t a_followed_to_ = 0;       // A's pages placed and touched by B's thread: [0, it)
    std::uint64_t b_followed_to_ = 0;       // B's, by A's thread: [B's certain start, it)
    std::atomic<double> expected_bytes_{0};
    std::atomic<double> a_share_{-1};  // A's share of its stated duration, once known
    std::atomic<std::uint64_t> a_bytes_{0}, b_bytes_{0}, b_pcm_start_{0};
};

// ---- the parts, either way ----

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
    std::optional<std::string> verdict(const PartsWay& way, const std::atomic<bool>& b_done,
                                       const util::Job& job) {
        const double overlap = 2 * kOverlapSeconds;
        while (true) {
            if (job.cancelled()) return std::nullopt;
            if (format_) {
                const double needed = overlap * format_->rate * format_->channels * 2.0;
                if (static_cast<double>(way.b_bytes()) >= needed) break;
            }
            if (b_done) break;
            std::this_thread::sleep_for(kProbeWait);
        }
        if (!format_) return std::nullopt;
        const auto overlap_frames = static_cast<std::size_t>(overlap * format_->rate);
        const std::size_t frame_bytes =
            static_cast<std::size_t>(format_->channels) * sizeof(std::int16_t);
        const auto b = way.b_first(overlap_frames * frame_bytes);
        if (!b || b->format.rate != format_->rate || b->format.channels != format_->channels)
            return std::nullopt;
        if (b->bytes.size() < overlap_frames * frame_bytes)
            return "probe: the second part ended within the overlap";
        const auto found = find_agreement(pcm_.data(), pcm_.size() / frame_bytes, b->bytes.data(),
                                          overlap_frames, frame_bytes, format_->rate);
        if (const auto* why = std::get_if<std::string>(&found)) return "probe: " + *why;
        return std::nullopt;
    }

  private:
    double seconds_;
    std::size_t cap_ = 0;
    std::string pcm_;  // the header, then the PCM
    std::optional<WavFormat> format_;
};

}  // namespace

DecodedAudio decode_audio_in_parts(const std::string& ffmpeg, const std::filesystem::path& path,
                                   double duration_seconds, const DecodeOptions& options,
                                   PartsReport* report, double min_seconds, double b_seek_shift) {
    std::promise<double> known;
    known.set_value(duration_seconds);
    return decode_audio_in_parts(ffmpeg, path, known.get_future().share(), options, report,
                                 min_seconds, b_seek_shift);
}

DecodedAudio decode_audio_in_parts(const std::string& ffmpeg, const std::filesystem::path& path,
                                   std::shared_future<double> duration,
                                   const DecodeOptions& options, PartsReport* report,
                                   double min_seconds, double b_seek_shift) {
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
        DecodedAudio audio = decode_audio(ffmpeg, path, whole_options);
        progress(1.0);
        return audio;
    };
    // The duration's answer: where the parts meet, or why the file is decoded whole.
    const auto answer = [&]() -> std::variant<Geometry, std::string> {
        try {
            return plan_for(duration.get(), min_seconds);
        } catch (const std::exception& e) {
            return std::string("no duration: ") + e.what();
        } catch (...) {
            return std::string("no duration");
        }
    };
    if (!options.watch_filter.empty()) return whole("a watching filter needs one run");

    std::optional<util::MemoryFile> a_file, b_file;
    if (memory_files_enabled()) {
        a_file = util::MemoryFile::create("marloft-pcm-a");
        b_file = util::MemoryFile::create("marloft-pcm-b");
    }
    // Into memory files, A starts at once and the duration is waited for on B's thread; through
    // pipes, the buffer is sized from it, so it is waited for first. A duration known already
    // decides at once.
    const bool a_first = a_file && b_file;
    std::optional<Geometry> known;
    if (!a_first || duration.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        auto planned = answer();
        if (const auto* why = std::get_if<std::string>(&planned)) return whole(*why);
        known = std::get<Geometry>(planned);
    }

    std::optional<std::string> why_whole;
    {
        // Both parts work for a job of their own, so that either can end the other; it is
        // cancelled too when the caller's job is.
        util::Job* const caller = util::current_job();
        util::Job parts_job;
        parts_job.watch_client([caller] { return caller && caller->cancelled(); });

        // The geometry once the duration is known, or nothing when A carries on as the whole
        // decode (then `a_is_whole` says why). Set on B's thread.
        std::promise<std::optional<Geometry>> planned;
        const std::shared_future<std::optional<Geometry>> plan = planned.get_future().share();
        std::optional<std::string> a_is_whole;

        // The probe (see Probe), decided on A's thread: for decoders not known to settle within
        // a frame or two after a seek. The codec is in A's description of its input, and when
        // it is not (or not known) by A's first PCM, the probe runs anyway, once the geometry
        // is known. Without a thread, the parts go on without it.
        std::atomic<bool> b_done{false};
        Probe probe(kProbeLeadSeconds + 2 * kOverlapSeconds);
        std::optional<std::string> probe_says;
        std::thread probe_thread;
        bool probe_decided = false;
        std::unique_ptr<PartsWay> way;
        const auto decide_probe = [&](std::optional<std::string> codec) {
            probe_decided = true;
            if (codec && settles_after_seek(*codec)) return;
            try {
                probe_thread = std::thread([&] {
                    util::JobScope scope(&parts_job);
                    try {
                        const std::optional<Geometry> g = plan.get();
                        if (!g) return;
                        util::ChildProcess child;
                        child.argv = wav_decode_arguments(
                            ffmpeg, path,
                            {"-ss",
                             seconds_argument(std::max(0.0, g->b_start - kProbeLeadSeconds))},
                            {"-t", seconds_argument(kProbeLeadSeconds + 2 * kOverlapSeconds)});
                        child.on_stdout = [&](std::string_view chunk) { probe.feed(chunk); };
                        if (run_ffmpeg(std::move(child)).exit_code != 0) return;
                        probe_says = probe.verdict(*way, b_done, parts_job);
                        if (probe_says) parts_job.cancel();
                    } catch (...) {
                        // A probe that fails tells nothing; the parts go on.
                    }
                });
            } catch (const std::system_error&) {
            }
        };
        const OnMore on_more = [&](bool is_a) {
            if (is_a && !probe_decided) decide_probe(std::nullopt);
            if (const auto share = way->share_done()) progress(*share);
        };
        if (a_first)
            way = std::make_unique<FileWay>(std::move(*a_file), std::move(*b_file),
                                            known.has_value(), options.max_pcm_bytes, on_more);
        else
            way = std::make_unique<BufferWay>(known->duration, known->b_start, known->a_end,
                                              options.max_pcm_bytes, on_more);
        if (known) way->plan(known);

        // A's description of the input is the whole decode's: its stated duration is what a
        // whole decode would hold the memory bound against.
        std::string description;
        StatedDuration a_stated;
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

        // A stops at a length (an output option), or where it starts before the duration is
        // known, stops itself at its length (see FileWay). B starts at a seek (an input option,
        // so that the demuxer seeks instead of the decoder running from the start).
        auto a_argv =
            known ? wav_decode_arguments(ffmpeg, path, {}, {"-t", seconds_argument(known->a_end)})
                  : wav_decode_arguments(ffmpeg, path, {});
        PartOutcome b_outcome;
        std::thread b_thread;
        try {
            b_thread = std::thread([&] {
                util::JobScope scope(&parts_job);
                std::optional<Geometry> g = known;
                if (!g) {
                    auto answered = answer();
                    if (const auto* why = std::get_if<std::string>(&answered))
                        a_is_whole = *why;
                    else
                        g = std::get<Geometry>(answered);
                    way->plan(g);
                }
                planned.set_value(g);
                if (g) {
                    b_outcome = way->run_b(wav_decode_arguments(
                        ffmpeg, path, {"-ss", seconds_argument(g->b_start + b_seek_shift)}));
                    if (b_outcome.error || b_outcome.exit_code != 0) parts_job.cancel();
                }
                b_done = true;
            });
        } catch (const std::system_error&) {
            return whole("no thread for part B");
        }
        PartOutcome a_outcome;
        {
            util::JobScope scope(&parts_job);
            a_outcome = way->run_a(std::move(a_argv), watch_a);
            if (a_outcome.error || a_outcome.exit_code != 0) parts_job.cancel();
        }
        b_thread.join();
        if (probe_thread.joinable()) probe_thread.join();
        if (caller && caller->cancelled()) throw util::Cancelled();

        if (a_is_whole) {
            // A carried on to the end: when it ended well, it is the whole decode. Otherwise
            // the whole decode runs again for its own error.
            if (!a_outcome.error && a_outcome.exit_code == 0) {
                outcome.whole_because = *a_is_whole;
                DecodedAudio audio = way->take_a();
                progress(1.0);
                return audio;
            }
            why_whole = *a_is_whole;
        } else {
            try {
                if (probe_says)
                    why_whole = *probe_says;
                else if (a_outcome.error || b_outcome.error)
                    // The part that failed first, not the one that it stopped.
                    why_whole =
                        "a part failed: " + what(first_failure(a_outcome.error, b_outcome.error));
                else if (a_outcome.exit_code != 0 || b_outcome.exit_code != 0)
                    why_whole = "ffmpeg failed on a part";
                else if (!way->started())
                    why_whole = "a part gave no audio";
                else
                    why_whole = way->join(outcome.seek_error_frames);
            } catch (const std::exception& e) {
                // Memory files that cannot be read or mapped: the whole decode may still fit.
                why_whole = std::string("the parts could not be joined: ") + e.what();
            }
        }
        if (!why_whole) {
            // The whole decode's bounds: the stated duration, then the PCM itself.
            const PartsFormat f = way->format();
            const double stated_bytes =
                a_stated.seconds ? *a_stated.seconds * f.rate * static_cast<double>(f.frame_bytes)
                                 : 0.0;
            if (stated_bytes > static_cast<double>(options.max_pcm_bytes) ||
                way->joined_bytes() > options.max_pcm_bytes)
                why_whole = "the PCM passes the memory bound";
        }
        if (!why_whole) {
            outcome.joined = true;
            progress(1.0);
            return way->take();
        }
        // The parts' memory is freed here, before the whole decode takes its own.
    }
    return whole(*why_whole);
}

}  // namespace marloft::audio
