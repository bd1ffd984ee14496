// One segment of audio: start and end in seconds, and the words spoken in it when a
// transcription supplied them. Plain value; safe to copy and read from any thread.
#pragma once

#include <string>
#include <vector>

namespace marloft::audio {

struct Clip {
    double start = 0.0;
    double end = 0.0;
    std::string text;

    // Derived at each read, never stored.
    double duration() const { return end - start; }

    bool operator==(const Clip&) const = default;
};

using Clips = std::vector<Clip>;

}  // namespace marloft::audio
