// The engine's one error type: what() is the message shown to the user (Brazilian Portuguese).
// Any thread may throw or catch it.
#pragma once

#include <stdexcept>
#include <string>

namespace marloft::audio {

// What the user can do about a failure, for the page to offer: enter the transcription key, or
// try again once the connection is back. Most failures offer nothing of the kind (other).
enum class ErrorKind { other, key, no_connection };

class AudioError : public std::runtime_error {
  public:
    explicit AudioError(const std::string& message, ErrorKind kind = ErrorKind::other)
        : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

  private:
    ErrorKind kind_;
};

}  // namespace marloft::audio
