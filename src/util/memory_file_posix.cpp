// Memory files on Linux: memfd and mmap. See memory_file.h.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "util/memory_file.h"

namespace marloft::util {
namespace {

// Wraps memfd descriptors and shared mappings of them in two move-only owners. Files are filled
// through their descriptors; map() then reserves one stretch of inaccessible addresses and place()
// lays each piece over part of it. A mapping does not need its descriptor to stay open, so a
// MemoryFile may go before the view. fail() reads errno, so it must run before another call can
// change it.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Rounds up: with 4096-byte pages, 1 gives 4096, 4097 gives 8192 and 0 stays 0.
std::size_t whole_pages(std::uint64_t bytes) {
    const std::size_t page = page_size();
    return static_cast<std::size_t>((bytes + page - 1) / page * page);
}

}  // namespace

std::optional<MemoryFile> MemoryFile::create([[maybe_unused]] const char* name) {
#ifdef MFD_CLOEXEC
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0) return MemoryFile(fd);
#endif
    return std::nullopt;
}

std::string MemoryFile::child_stdout_path() {
    // /proc names each open descriptor of a process as a file to open again; without /proc
    // mounted (some containers) there is no such name.
    return ::access("/proc/self/fd", X_OK) == 0 ? "/proc/self/fd/1" : "";
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

MemoryFile::MemoryFile(MemoryFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MemoryFile& MemoryFile::operator=(MemoryFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::uint64_t MemoryFile::offset() const {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) fail("lseek");
    return static_cast<std::uint64_t>(at);
}

void MemoryFile::set_offset(std::uint64_t at) {
    if (::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) fail("lseek");
}

std::string MemoryFile::read(std::uint64_t at, std::size_t bytes) const {
    std::string out(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        // pread takes its own position, so the offset shared with a writing child does not move.
        // It may return less than asked, hence the loop; 0 means the end, so 100 bytes asked at
        // 4090 of a 4096-byte file give 6.
        const ssize_t n = ::pread(fd_, out.data() + got, bytes - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("pread");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

void MemoryFile::resize(std::uint64_t bytes) {
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) fail("ftruncate");
}

void MemoryFile::release([[maybe_unused]] std::uint64_t at, [[maybe_unused]] std::uint64_t bytes) {
#ifdef FALLOC_FL_PUNCH_HOLE
    // fallocate refuses a zero length. Its result is ignored because freeing is best effort.
    if (bytes > 0)
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                    static_cast<off_t>(bytes));
#endif
}

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

MappedFiles MappedFiles::reserve(std::size_t bytes) {
    const std::size_t size = whole_pages(bytes);
    // mmap refuses a length of 0, so an empty view has a null address, which the destructor skips.
    if (size == 0) return MappedFiles(nullptr, 0);
    // PROT_NONE only claims the addresses: touching them before place() has mapped a piece there
    // faults.
    void* base = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) fail("mmap");
    return MappedFiles(static_cast<char*>(base), size);
}

MappedFiles MappedFiles::map(const std::vector<FilePiece>& pieces, bool writable) {
    std::uint64_t total = 0;
    for (const auto& piece : pieces) total += piece.length;
    MappedFiles view = reserve(static_cast<std::size_t>(total));
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        view.place(at, piece, writable);
        // The total adds bare lengths while this advances by whole pages, so only the last piece
        // may end inside a page. With 4096-byte pages, lengths 8192 and 5000 reserve 16384 and
        // fit; 5000 and 5000 reserve 12288, and place() throws for the second, which needs 8192
        // bytes from 8192.
        at += whole_pages(piece.length);
    }
    return view;
}

void MappedFiles::place(std::size_t at, const FilePiece& piece, bool writable) {
    if (piece.length == 0) return;
    const std::size_t length = whole_pages(piece.length);
    // MAP_FIXED silently replaces whatever lies at its target, so a piece reaching past the view
    // would destroy unrelated mappings. Testing at first keeps size_ - at from wrapping.
    if (at > size_ || length > size_ - at)
        throw std::system_error(EINVAL, std::generic_category(), "mmap: past the view");
    // Read-only where nothing writes: on some virtual machines the first read of a page
    // through a writable shared mapping costs several times as much.
    if (::mmap(data_ + at, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED | MAP_FIXED,
               piece.file->descriptor(), static_cast<off_t>(piece.offset)) == MAP_FAILED)
        fail("mmap");
}

void MappedFiles::touch(std::size_t at, std::size_t bytes) const {
    const std::size_t page = page_size();
    const std::size_t end = std::min(size_, at + bytes);
    unsigned char sum = 0;
    // One read faults in a whole page. The range must already hold placed pieces, since merely
    // reserved addresses cannot be read.
    for (std::size_t i = at; i < end; i += page)
        sum ^= *static_cast<volatile const char*>(data_ + i);
    // Keeps the reads from being dropped.
    static std::atomic<unsigned char> sink;
    sink.store(sum, std::memory_order_relaxed);
}

void MappedFiles::shrink(std::size_t bytes) {
    const std::size_t keep = whole_pages(bytes);
    if (keep >= size_) return;
    ::munmap(data_ + keep, size_ - keep);
    size_ = keep;
    // After shrink(0) nothing is mapped, and the null address keeps the destructor from calling
    // munmap again.
    if (size_ == 0) data_ = nullptr;
}

MappedFiles::~MappedFiles() {
    if (data_) ::munmap(data_, size_);
}

MappedFiles::MappedFiles(MappedFiles&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFiles& MappedFiles::operator=(MappedFiles&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace marloft::util
