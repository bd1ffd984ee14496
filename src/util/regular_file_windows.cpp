// Reading a regular file on Windows. See regular_file.h. Not built on Linux.
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "util/regular_file.h"
#include "util/utf8_path.h"

namespace marloft::util {
namespace {

[[noreturn]] void fail_with(std::errc code, const std::filesystem::path& path) {
    throw std::system_error(std::make_error_code(code), "cannot read " + path_utf8(path));
}

[[noreturn]] void fail_with_last_error(const std::filesystem::path& path) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        fail_with(std::errc::no_such_file_or_directory, path);
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot read " + path_utf8(path));
}

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// No security attributes: no child inherits the handle. Others may go on reading, writing and
// renaming the file meanwhile, as they could before it was opened; its identity says whether it
// is still the same.
HANDLE open_handle(const std::filesystem::path& path, DWORD flags) {
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

BY_HANDLE_FILE_INFORMATION information(HANDLE handle, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) fail_with_last_error(path);
    return info;
}

}  // namespace

RegularFile RegularFile::open(const std::filesystem::path& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link (symbolic link, junction) is opened itself, and
    // refused below, instead of what it points to.
    HANDLE handle = open_handle(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened without backup semantics: say what it is.
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            fail_with(std::errc::is_a_directory, path);
        ::SetLastError(error);
        fail_with_last_error(path);
    }
    RegularFile file(reinterpret_cast<std::intptr_t>(handle), {});
    // A pipe or a device (a console, NUL) is no file of a disk, and the system may not even
    // describe one: asked first.
    if (::GetFileType(handle) != FILE_TYPE_DISK) fail_with(std::errc::is_a_directory, path);
    BY_HANDLE_FILE_INFORMATION info = information(handle, path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
            fail_with_last_error(path);
        if (IsReparseTagNameSurrogate(tag.ReparseTag))
            fail_with(std::errc::too_many_symbolic_link_levels, path);
        // Another kind of reparse point (a file kept in the cloud, a deduplicated one) is a
        // file whose data comes through its filter: opened again the usual way, it must still
        // be the same file.
        handle = open_handle(path, 0);
        if (handle == INVALID_HANDLE_VALUE) fail_with_last_error(path);
        file = RegularFile(reinterpret_cast<std::intptr_t>(handle), {});
        const BY_HANDLE_FILE_INFORMATION again = information(handle, path);
        if (again.dwVolumeSerialNumber != info.dwVolumeSerialNumber ||
            again.nFileIndexHigh != info.nFileIndexHigh ||
            again.nFileIndexLow != info.nFileIndexLow)
            fail_with(std::errc::too_many_symbolic_link_levels, path);
        info = again;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        fail_with(std::errc::is_a_directory, path);
    file.identity_.volume = info.dwVolumeSerialNumber;
    file.identity_.index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    file.identity_.size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    file.identity_.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    return file;
}

void RegularFile::close() noexcept {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
    handle_ = -1;
}

std::size_t RegularFile::read(char* data, std::size_t size) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(as_handle(handle_), data, want, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        throw std::system_error(static_cast<int>(error), std::system_category(), "read");
    }
    return got;
}

void RegularFile::seek(std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(as_handle(handle_), to, nullptr, FILE_BEGIN))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "seek");
}

}  // namespace marloft::util
