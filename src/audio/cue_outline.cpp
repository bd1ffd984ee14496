// The outline of a recording. See cue_outline.h.
#include "audio/cue_outline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "audio/cue_timing.h"
#include "audio/error.h"
#include "audio/ffmpeg_child.h"
#include "audio/tools.h"

namespace marloft::audio {

namespace {

// Silences are found in windows this long: a window is quiet when its loudest sample is below
// the level, finer than a bar so that an edge snapped to a silence lands where the sound stops.
constexpr double kWindow = 0.01;

}  // namespace

// At 8000 frames a second a bar is 400 samples and a window 80. The floor of 1 matters because the
// counters are compared after being incremented and would never equal 0. A threshold of -40 dB
// gives 327.68, rounded up to 328: a magnitude of 327 is quiet and 328 is sound.
OutlineBuilder::OutlineBuilder(int rate, double threshold_db)
    : rate_(rate),
      per_bar_(std::max(1, static_cast<int>(std::lround(rate * kOutlineStep)))),
      per_window_(std::max(1, static_cast<int>(std::lround(rate * kWindow)))),
      level_(static_cast<int>(std::ceil(std::pow(10.0, threshold_db / 20.0) * 32768.0))) {}

void OutlineBuilder::add_bytes(std::string_view bytes) {
    std::size_t i = 0;
    // Completes the sample split between two blocks: 0x34 kept from the last one and 0x12 at the
    // start of this one make 0x1234. An empty block leaves the kept byte waiting.
    if (carry_ && !bytes.empty()) {
        add_sample(
            static_cast<std::int16_t>(carried_ | (static_cast<unsigned char>(bytes[0]) << 8)));
        carry_ = false;
        i = 1;
    }
    // The bytes go through unsigned char so that a high low-order byte does not spread its sign
    // over the other; the cast to 16 bits then restores the sample's sign, FF FF being -1.
    for (; i + 1 < bytes.size(); i += 2)
        add_sample(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    if (i < bytes.size()) {
        carried_ = static_cast<unsigned char>(bytes[i]);
        carry_ = true;
    }
}

void OutlineBuilder::add_sample(int sample) {
    const int magnitude = std::abs(sample);
    if (magnitude > bar_peak_) bar_peak_ = magnitude;
    if (magnitude > window_peak_) window_peak_ = magnitude;
    // Counted before end_window runs, which finds the window's first frame by subtracting the
    // window's length from frames_.
    ++frames_;
    if (++window_count_ == per_window_) end_window();
    if (++bar_count_ == per_bar_) {
        out_.bars.push_back(std::min(1.0, bar_peak_ / 32768.0));
        bar_peak_ = bar_count_ = 0;
    }
}

// Silences begin and end on window edges. If quiet starts at frame 160 and the window at 4160 is
// loud, the stretch is 4000 frames, 0.5 seconds at 8000, and is kept only if that reaches
// kCueDivisionPause.
void OutlineBuilder::end_window() {
    const long long first = frames_ - window_count_;
    if (window_peak_ < level_) {
        if (quiet_from_ < 0) quiet_from_ = first;
    } else if (quiet_from_ >= 0) {
        if (static_cast<double>(first - quiet_from_) / rate_ >= kCueDivisionPause)
            out_.silences.emplace_back(static_cast<double>(quiet_from_) / rate_,
                                       static_cast<double>(first) / rate_);
        quiet_from_ = -1;
    }
    window_peak_ = window_count_ = 0;
}

Outline OutlineBuilder::finish() {
    // The last, shorter window has to be judged first, since it may open, extend or close the
    // silence examined next.
    if (window_count_ > 0) end_window();
    // A silence that lasts to the end of the file ends there.
    if (quiet_from_ >= 0 && static_cast<double>(frames_ - quiet_from_) / rate_ >= kCueDivisionPause)
        out_.silences.emplace_back(static_cast<double>(quiet_from_) / rate_,
                                   static_cast<double>(frames_) / rate_);
    quiet_from_ = -1;
    // A partial bar is kept: 480 frames at the default rate give one bar of 400 and one of 80.
    if (bar_count_ > 0) out_.bars.push_back(std::min(1.0, bar_peak_ / 32768.0));
    bar_peak_ = bar_count_ = 0;
    out_.duration = static_cast<double>(frames_) / rate_;
    // Hands the result away while frames_ keeps its count, so a builder serves one recording and
    // finish is called once.
    return std::move(out_);
}

Outline outline_of(const std::filesystem::path& path) {
    // Comes before converter_path, which returns the path as the last configuring call left it.
    _configurar_ffmpeg();
    util::ChildProcess child;
    child.argv = {converter_path(), "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"};
    // ffmpeg applies input options to the next file named, so these must stand before -i.
    for (auto& option : upload_input_options()) child.argv.push_back(std::move(option));
    for (std::string arg :
         {std::string("-i"), tool_path_argument(path), std::string("-map"), std::string("0:a:0"),
          std::string("-vn"), std::string("-sn"), std::string("-dn"), std::string("-ac"),
          std::string("1"), std::string("-ar"), std::to_string(kOutlineRate), std::string("-f"),
          std::string("s16le"), std::string("pipe:1")})
        child.argv.push_back(std::move(arg));
    // Built with the default rate, kOutlineRate, the same one passed to -ar; if the two differed,
    // every time in the outline would be scaled wrongly.
    OutlineBuilder builder;
    child.on_stdout = [&](std::string_view chunk) { builder.add_bytes(chunk); };
    const FfmpegResult result = run_ffmpeg(std::move(child));
    // Checked before finish, so that a decode that broke off is reported rather than returned as a
    // shorter outline. A refused format is tested first because it has its own message.
    if (result.exit_code != 0) {
        if (refused_input_format(result.diagnostics)) throw AudioError(kUnacceptedFormat);
        throw AudioError("Não foi possível ler o áudio do arquivo (" + ffmpeg_reason(result) +
                         ").");
    }
    return builder.finish();
}

}  // namespace marloft::audio
