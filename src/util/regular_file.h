// Reading a regular file that was chosen earlier and may have been swapped since: it is opened
// without following a link in its last name and without waiting on a pipe or a device (which
// would hang the reader), anything but a regular file is refused, and its identity (which file
// of which volume, its size and the time it was last written) tells whether it is still the
// file that was chosen. What differs between systems lives in regular_file_posix.cpp and
// regular_file_windows.cpp. One RegularFile belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace marloft::util {

struct FileIdentity {
    std::uint64_t volume = 0;  // POSIX: st_dev; Windows: the volume's serial number
    std::uint64_t index = 0;   // POSIX: st_ino; Windows: the file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // POSIX: nanoseconds since 1970; Windows: FILETIME ticks

    bool operator==(const FileIdentity&) const = default;
};

class RegularFile {
  public:
    // Opens `path` for reading, kept from child processes. Throws std::system_error whose code
    // is std::errc::no_such_file_or_directory when nothing has that name,
    // std::errc::too_many_symbolic_link_levels when the name is a link (or on Windows any
    // reparse point), std::errc::is_a_directory for anything else that is not a regular file
    // (a folder, a pipe, a device), or the system's own code.
    static RegularFile open(const std::filesystem::path& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // As it was when opened.
    const FileIdentity& identity() const { return identity_; }

    // Up to `size` bytes from where the last read stopped; 0 at the end. Throws
    // std::system_error.
    std::size_t read(char* data, std::size_t size);

    // Moves where the next read begins to `offset` bytes from the start. Throws
    // std::system_error.
    void seek(std::uint64_t offset);

  private:
    RegularFile(std::intptr_t handle, FileIdentity identity)
        : handle_(handle), identity_(identity) {}
    void close() noexcept;

    std::intptr_t handle_ = -1;  // POSIX: the descriptor; Windows: the HANDLE
    FileIdentity identity_;
};

}  // namespace marloft::util
