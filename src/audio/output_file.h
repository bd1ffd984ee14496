// Files written so that a failure never leaves a half-written file at the destination: the
// bytes go to a fresh temp file beside it, which replaces the destination only once complete.
// A file already at the destination stays as it was until then. Any thread; each object is
// used by one thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>

namespace marloft::audio {

class PendingFile {
  public:
    // Chooses a unique temp name in the destination's folder; creates nothing yet.
    explicit PendingFile(std::filesystem::path destination);
    // Removes the temp file unless commit() succeeded.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& temp_path() const { return temp_; }

    // Moves the finished temp file over the destination (replacing a file there). Throws
    // std::filesystem::filesystem_error when that fails; the temp file is then removed.
    void commit();

  private:
    std::filesystem::path destination_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

// Creates the temp file, lets `fill` write it, checks every write, then commits. Throws
// std::filesystem::filesystem_error (with the system's reason) when the file cannot be created,
// written or moved into place; exceptions from `fill` propagate. Nothing is left behind on
// failure.
void write_file_safely(const std::filesystem::path& destination,
                       const std::function<void(std::FILE*)>& fill);

// fwrite that throws std::filesystem::filesystem_error on a short write.
void write_all(std::FILE* file, const void* data, std::size_t size,
               const std::filesystem::path& path_for_errors);

}  // namespace marloft::audio
