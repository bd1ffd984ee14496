// What a regular file does the same way on every system: moving its handle and closing it at
// the end. See regular_file.h; the opening, reading and closing are in the _posix and _windows
// sources.
#include "util/regular_file.h"

#include <utility>

namespace marloft::util {

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), identity_(other.identity_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        identity_ = other.identity_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    close();
}

}  // namespace marloft::util
