// Files that live in memory only, for a child process to write its output into and for this
// process to map afterwards. A decoder writing hundreds of megabytes of PCM through a pipe costs
// two copies and a wakeup for every block; written into a memory file, the same bytes are copied
// once, by the kernel, into pages that this process then maps as they are. Where the system
// offers no such file (Windows), create() gives nothing and callers use a pipe as before. The
// system's part lives in memory_file_posix.cpp and memory_file_windows.cpp. A file and a view
// may be used from any thread, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marloft::util {

class MemoryFile {
  public:
    // A new, empty file, private to this process and to the children it is handed to; gone
    // once the last of them closes it. Nothing where the system offers no such file or refuses
    // one (no memory, no descriptors left).
    static std::optional<MemoryFile> create(const char* name);
    ~MemoryFile();
    MemoryFile(MemoryFile&& other) noexcept;
    MemoryFile& operator=(MemoryFile&& other) noexcept;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The name under which a child that has a memory file as its stdout opens that file again,
    // with an offset of its own, so that it can go back over what it wrote (a muxer filling in
    // its header once the stream is done; through its stdout as such it could not seek). Empty
    // where the system names no such file.
    static std::string child_stdout_path();

    // The system's descriptor of the open file.
    int descriptor() const { return fd_; }
    // Where the next write through this open file lands. A child given it as its stdout shares
    // the offset, so this also tells how far the child has written. Throws std::system_error.
    std::uint64_t offset() const;
    void set_offset(std::uint64_t at);
    // Up to `bytes` bytes from `at`, fewer at the end of the file. Throws std::system_error.
    std::string read(std::uint64_t at, std::size_t bytes) const;
    // Gives the file this length; new bytes read as zeros. Throws std::system_error.
    void resize(std::uint64_t bytes);
    // Frees the memory of the whole pages inside [at, at + bytes), which then read as zeros;
    // the length stays. Best effort.
    void release(std::uint64_t at, std::uint64_t bytes);

  private:
    explicit MemoryFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The system's page size: mapped pieces of files start and end on its multiples.
std::size_t page_size();

// `length` bytes of `file` from `offset`.
struct FilePiece {
    const MemoryFile* file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Pieces of memory files mapped into one stretch of addresses, read-only unless asked
// otherwise (writes reach the files). The mapping keeps the files' pages alive after the files
// are closed; they are freed when the view goes. Offsets into files and into the view are
// multiples of page_size(); a piece may end inside the last page of its file.
class MappedFiles {
  public:
    // `bytes` of addresses, rounded up to whole pages, with nothing mapped in them yet. Throws
    // std::system_error when the system cannot give them (or offers no memory files).
    static MappedFiles reserve(std::size_t bytes);
    // The pieces one after another from the start; every length but the last must be a
    // multiple of page_size(). Throws std::system_error.
    static MappedFiles map(const std::vector<FilePiece>& pieces, bool writable = false);
    ~MappedFiles();
    MappedFiles(MappedFiles&& other) noexcept;
    MappedFiles& operator=(MappedFiles&& other) noexcept;
    MappedFiles(const MappedFiles&) = delete;
    MappedFiles& operator=(const MappedFiles&) = delete;

    // Maps `piece` at `at` bytes into the view, over whatever was mapped there. It must fit in
    // the view. Throws std::system_error. Two threads may place and touch disjoint ranges of one
    // view at once.
    void place(std::size_t at, const FilePiece& piece, bool writable = false);
    // Reads a byte of every page in [at, at + bytes), so that later reads there find the pages
    // ready: on some machines the first read of each page of a fresh mapping costs microseconds,
    // which a thread with nothing else to do can spend ahead of the readers.
    void touch(std::size_t at, std::size_t bytes) const;
    // Gives back the addresses past the first `bytes`, rounded up to whole pages.
    void shrink(std::size_t bytes);

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    MappedFiles(char* data, std::size_t size) : data_(data), size_(size) {}
    char* data_ = nullptr;
    std::size_t size_ = 0;  // of the addresses taken, whole pages
};

}  // namespace marloft::util
