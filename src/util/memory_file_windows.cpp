// Memory files on Windows: none are offered, and callers read a pipe instead. See
// memory_file.h.
#include <cerrno>
#include <system_error>

#include "util/memory_file.h"

namespace marloft::util {
namespace {

// Gives the memory-file interface a body on a system without such files, so that shared code links
// unchanged. create() yields nothing, and reserve() and map() throw ENOSYS, so no caller ever
// holds an open file or a mapped view. Because unsupported() is [[noreturn]], functions that owe a
// result can end in it without a return statement.
[[noreturn]] void unsupported() {
    throw std::system_error(ENOSYS, std::generic_category(), "memory files");
}

}  // namespace

std::optional<MemoryFile> MemoryFile::create(const char*) {
    return std::nullopt;
}

std::string MemoryFile::child_stdout_path() {
    return {};
}

// No descriptor was ever opened here, so there is none to close.
MemoryFile::~MemoryFile() = default;
MemoryFile::MemoryFile(MemoryFile&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}
MemoryFile& MemoryFile::operator=(MemoryFile&& other) noexcept {
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
}
std::uint64_t MemoryFile::offset() const {
    unsupported();
}
void MemoryFile::set_offset(std::uint64_t) {
    unsupported();
}
std::string MemoryFile::read(std::uint64_t, std::size_t) const {
    unsupported();
}
void MemoryFile::resize(std::uint64_t) {
    unsupported();
}
// Does nothing instead of throwing, which keeps to the best-effort contract.
void MemoryFile::release(std::uint64_t, std::uint64_t) {}

// A fixed value rather than a system query; no mapping in this build depends on it.
std::size_t page_size() {
    return 4096;
}

MappedFiles MappedFiles::reserve(std::size_t) {
    unsupported();
}
MappedFiles MappedFiles::map(const std::vector<FilePiece>&, bool) {
    unsupported();
}
void MappedFiles::place(std::size_t, const FilePiece&, bool) {
    unsupported();
}
void MappedFiles::touch(std::size_t, std::size_t) const {}
void MappedFiles::shrink(std::size_t) {}
MappedFiles::~MappedFiles() = default;
MappedFiles::MappedFiles(MappedFiles&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}
MappedFiles& MappedFiles::operator=(MappedFiles&& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
    return *this;
}

}  // namespace marloft::util
