// Temp-then-rename files. See atomic_file.h.
#include "util/atomic_file.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include "util/file_sync.h"
#include "util/new_file.h"
#include "util/uuid.h"

namespace marloft::util {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// The temp files of this process's live PendingFiles, which remove_stale_temp_files keeps
// whatever their age or lock.
std::mutex live_lock;
std::set<std::string> live_temps;  // their names: 16 random hex digits each

}  // namespace

PendingFile::PendingFile(fs::path destination) : destination_(std::move(destination)) {
    // Same folder as the destination, so that the final rename never crosses file systems; a
    // leading dot keeps the unfinished file out of the user's sight in file managers. The name
    // is short whatever the destination's, which may already be as long as names can be.
    const std::string name = ".marloft-" + uuid4_hex().substr(0, 16) + ".part";
    temp_ = destination_.parent_path() / name;
    const std::lock_guard lock(live_lock);
    live_temps.insert(temp_.filename().string());
}

PendingFile::~PendingFile() {
    if (!committed_) {
        std::error_code ignored;
        fs::remove(temp_, ignored);
    }
    const std::lock_guard lock(live_lock);
    live_temps.erase(temp_.filename().string());
}

std::FILE* PendingFile::create() {
    std::FILE* file = create_new_file(temp_);
    hold_file(file);
    return file;
}

std::size_t remove_stale_temp_files(const fs::path& folder) noexcept {
    static const std::regex pattern(R"(\.marloft-[0-9a-f]{16}\.part)");
    std::size_t removed = 0;
    try {
        std::error_code ec;
        const auto now = fs::file_time_type::clock::now();
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            const std::string name = path.filename().string();
            if (!std::regex_match(name, pattern)) continue;
            std::error_code status_ec;
            if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
            {
                const std::lock_guard lock(live_lock);
                if (live_temps.contains(name)) continue;
            }
            const auto written = fs::last_write_time(path, status_ec);
            if (status_ec || now - written < kStaleTempAge) continue;
            if (file_is_held(path)) continue;
            if (fs::remove(path, status_ec)) ++removed;
        }
    } catch (...) {
        // A name that cannot be read as text, memory: nothing removed is no harm.
    }
    return removed;
}

void PendingFile::commit() {
    // Renamed before its bytes reach the disk, the new name could survive a power cut with no
    // bytes behind it, the old file already gone.
    std::error_code ec = sync_file(temp_);
    const char* what = "cannot write the file";
    if (!ec) {
        fs::rename(temp_, destination_, ec);
        what = "cannot replace the file";
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(temp_, ignored);
        throw fs::filesystem_error(what, destination_, ec);
    }
    committed_ = true;
    sync_folder(destination_.parent_path());
}

void write_all(std::FILE* file, const void* data, std::size_t size,
               const fs::path& path_for_errors) {
    if (size == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size)
        fail("cannot write the file", path_for_errors, errno ? errno : EIO);
}

void write_file_safely(const fs::path& destination, const std::function<void(std::FILE*)>& fill) {
    PendingFile pending(destination);
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    errno = 0;
    // "x": never open a file that something else created under the same name.
    std::unique_ptr<std::FILE, Closer> file(pending.create());
    if (!file) fail("cannot create the file", destination, errno ? errno : EIO);
    fill(file.get());
    errno = 0;
    const int flushed = std::fflush(file.get());
    const int flush_errno = errno;
    const int closed = std::fclose(file.release());
    if (flushed != 0 || closed != 0)
        fail("cannot write the file", destination,
             flush_errno ? flush_errno : (errno ? errno : EIO));
    pending.commit();
}

}  // namespace marloft::util
