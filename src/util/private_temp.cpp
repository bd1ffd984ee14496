// The process's own temp folder. See private_temp.h.
#include "util/private_temp.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "util/uuid.h"

namespace marloft::util {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "marloft-run-";
constexpr const char* kLockName = "lock";

struct State {
    std::mutex mutex;  // guards folder
    std::optional<fs::path> folder;
};

State& state() {
    static auto* s = new State;  // never destroyed: request threads may ask until the end
    return *s;
}

#ifndef _WIN32
// Takes the folder's lock and keeps its descriptor open (close-on-exec) for the life of the
// process: while it is held, no other run removes the folder.
bool hold_lock(const fs::path& folder) {
    const int fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor is kept on purpose
}

// The lock is kept to the end of the process: a folder whose run ended is stale however it ended.
void release_lock() {}

// A folder of an earlier run: ours, a real folder, and nobody holds its lock.
bool is_stale(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const int fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;  // made but never locked: its run ended before it began
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}
#else
// The lock is the file held open with no sharing but deletion, never inherited, and deleted by
// the system when this process ends however it ends: another run that cannot open it knows this
// one is alive, and a folder without it is stale.
HANDLE held_lock = INVALID_HANDLE_VALUE;  // guarded by State::mutex

bool hold_lock(const fs::path& folder) {
    const HANDLE h = ::CreateFileW((folder / kLockName).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    held_lock = h;  // kept open on purpose until the folder goes
    return h != INVALID_HANDLE_VALUE;
}

// Closes the lock (which deletes it), so that the folder can be removed whole.
void release_lock() {
    if (held_lock != INVALID_HANDLE_VALUE) ::CloseHandle(held_lock);
    held_lock = INVALID_HANDLE_VALUE;
}

bool is_stale(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return false;
    const HANDLE h = ::CreateFileW((folder / kLockName).c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return true;  // left behind without its run
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND;  // held (sharing violation) or unreadable: kept
}
#endif

fs::path make_folder() {
    const fs::path system = fs::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        const fs::path folder = system / (std::string(kPrefix) + uuid4_hex().substr(0, 12));
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            // Only the user may enter: the upload copies and previews inside are the user's
            // audio.
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
            if (ec || !hold_lock(folder)) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
                if (!ec) ec = std::make_error_code(std::errc::permission_denied);
                throw fs::filesystem_error("cannot prepare the private temp folder", folder, ec);
            }
            return folder;
        }
        if (ec || attempt >= 8) {
            if (!ec) ec = std::make_error_code(std::errc::file_exists);
            throw fs::filesystem_error("cannot create the private temp folder", folder, ec);
        }
    }
}

}  // namespace

fs::path private_temp_dir() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.folder) s.folder = make_folder();
    return *s.folder;
}

void remove_stale_temp_dirs() noexcept {
    try {
        std::error_code ec;
        for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::path path = it->path();
            const std::string name = path.filename().string();
            std::error_code remove_ec;
            if (name.starts_with(kPrefix) && is_stale(path)) {
                fs::remove_all(path, remove_ec);
            }
        }
    } catch (...) {
        // What cannot be cleaned now is tried again at the next start.
    }
}

void remove_private_temp_dir() noexcept {
    try {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.folder) return;
        release_lock();
        std::error_code ec;
        fs::remove_all(*s.folder, ec);
    } catch (...) {
    }
}

}  // namespace marloft::util
