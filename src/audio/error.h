// The engine's one error type: what() is the message shown to the user (Brazilian Portuguese).
// Any thread may throw or catch it.
#pragma once

#include <stdexcept>
#include <string>

namespace marloft::audio {

class AudioError : public std::runtime_error {
  public:
    explicit AudioError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace marloft::audio
