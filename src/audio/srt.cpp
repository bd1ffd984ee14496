// SRT writer. See srt.h.
#include "audio/srt.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "audio/cut_lists.h"
#include "util/atomic_file.h"

namespace marloft::audio {
namespace {

// Round half to even, decided on the exact value of the double: 1000.5 goes to 1000, while the
// product for 2.0005 s lies slightly above 2000.5 and goes to 2001.
double round_half_even(double x) {
    const double down = std::floor(x);
    const double diff = x - down;  // exact below 2^52, where doubles still hold fractions
    if (diff > 0.5) return down + 1.0;
    if (diff < 0.5) return down;
    return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

void append_padded(std::string& out, long long value, int width) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    const auto n = static_cast<int>(r.ptr - digits);
    if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
    out.append(digits, r.ptr);
}

}  // namespace

std::string ts(double seconds) {
    const double ms = round_half_even(seconds * 1000.0);
    // 2^63 is exact as a double; from there on the milliseconds no longer fit.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9223372036854775808.0)
        throw std::invalid_argument("subtitle time out of range");
    long long total = static_cast<long long>(ms);
    std::string out;
    if (total < 0) {
        out.push_back('-');
        total = -total;
    }
    append_padded(out, total / 3600000, 2);
    out.push_back(':');
    append_padded(out, total % 3600000 / 60000, 2);
    out.push_back(':');
    append_padded(out, total % 60000 / 1000, 2);
    out.push_back(',');
    append_padded(out, total % 1000, 3);
    return out;
}

std::string srt_text(const Clips& clips, std::string_view line_break) {
    std::string out;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (i > 0) out.append(line_break);  // the empty line between cues
        out += std::to_string(i + 1);
        out.append(line_break);
        out += ts(clips[i].start);
        out += " --> ";
        out += ts(clips[i].end);
        out.append(line_break);
        for (const char c : clips[i].text) {
            if (c == '\n')
                out.append(line_break);
            else
                out.push_back(c);
        }
        out.append(line_break);
    }
    return out;
}

void escrever_srt(const Clips& clips, const std::filesystem::path& destination) {
    // Formatted whole before the file is touched, so a bad time leaves nothing behind.
    const std::string text = srt_text(clips, NATIVE_LINE_BREAK);
    util::write_file_safely(destination, [&](std::FILE* f) {
        util::write_all(f, text.data(), text.size(), destination);
    });
}

std::string vtt_text(const Clips& clips, std::string_view line_break) {
    std::string out = "WEBVTT";
    out.append(line_break);
    for (const Clip& clip : clips) {
        out.append(line_break);  // the empty line before each cue
        std::string start = ts(clip.start), end = ts(clip.end);
        start[start.size() - 4] = '.';
        end[end.size() - 4] = '.';
        out += start + " --> " + end;
        out.append(line_break);
        // Cue text is markup: its three special characters are written as references, which
        // also keeps "-->" out of it. An empty line would end the cue, so none is written.
        std::string line;
        const auto flush = [&] {
            if (line.empty()) return;
            out += line;
            out.append(line_break);
            line.clear();
        };
        for (const char c : clip.text) {
            switch (c) {
                case '\n':
                    flush();
                    break;
                case '&':
                    line += "&amp;";
                    break;
                case '<':
                    line += "&lt;";
                    break;
                case '>':
                    line += "&gt;";
                    break;
                default:
                    line.push_back(c);
            }
        }
        flush();
    }
    return out;
}

void escrever_vtt(const Clips& clips, const std::filesystem::path& destination) {
    const std::string text = vtt_text(clips, NATIVE_LINE_BREAK);
    util::write_file_safely(destination, [&](std::FILE* f) {
        util::write_all(f, text.data(), text.size(), destination);
    });
}

}  // namespace marloft::audio
