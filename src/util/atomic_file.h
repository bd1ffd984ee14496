// The one way the program writes the user's files (exported clips, subtitles, projects): the
// bytes go to a fresh temp file beside the destination, are flushed to the disk, and the temp
// file then replaces the destination by a rename. A failure, a killed program or a power cut
// leaves either the old file whole or the new one whole, never a mix or a cut-off file. Any
// thread; each PendingFile is used by one thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace marloft::util {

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

    // Creates the temp file for binary writing and marks it in use while it stays open
    // (hold_file); nullptr with errno set when it cannot be created.
    std::FILE* create();

    // Flushes the finished temp file, closed by now, to the disk (util::sync_file), moves it
    // over the destination (replacing a file there), then flushes the folder's entry. Throws
    // std::filesystem::filesystem_error when the flush or the move fails; the temp file is then
    // removed and a file at the destination stays as it was.
    void commit();

  private:
    std::filesystem::path destination_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

// How old a leftover temp file must be before remove_stale_temp_files takes it: far longer
// than the moment between a live export creating its temp file and marking it in use, or
// closing it and moving it into place.
inline constexpr std::chrono::seconds kStaleTempAge{60};

// Removes from `folder` the temp files that PendingFile leaves behind when the program dies
// mid-write (".marloft-" + 16 hex digits + ".part"; nothing else): the regular files among
// them that no PendingFile of this process has, that no one holds (file_is_held), and
// that were last written kStaleTempAge ago or more, so that a concurrent export's file, here
// or in another run of the program, stays. Best effort: what cannot be removed is left.
// Returns how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder) noexcept;

// Creates the temp file, lets `fill` write it, checks every write, closes it, then commits. Throws
// std::filesystem::filesystem_error (with the system's reason) when the file cannot be created,
// written or moved into place; exceptions from `fill` propagate. Nothing is left behind on
// failure.
void write_file_safely(const std::filesystem::path& destination,
                       const std::function<void(std::FILE*)>& fill);

// fwrite that throws std::filesystem::filesystem_error on a short write.
void write_all(std::FILE* file, const void* data, std::size_t size,
               const std::filesystem::path& path_for_errors);

}  // namespace marloft::util
