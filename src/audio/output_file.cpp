// Temp-then-rename output files. See output_file.h.
#include "audio/output_file.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include "util/new_file.h"
#include "util/uuid.h"

namespace marloft::audio {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

PendingFile::PendingFile(fs::path destination) : destination_(std::move(destination)) {
    // Same folder as the destination, so that the final rename never crosses file systems; a
    // leading dot keeps the unfinished file out of the user's sight in file managers. The name
    // is short whatever the destination's, which may already be as long as names can be.
    const std::string name = ".marloft-" + util::uuid4_hex().substr(0, 16) + ".part";
    temp_ = destination_.parent_path() / name;
}

PendingFile::~PendingFile() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove(temp_, ignored);
}

void PendingFile::commit() {
    std::error_code ec;
    fs::rename(temp_, destination_, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp_, ignored);
        fail("cannot replace the file", destination_, ec.value());
    }
    committed_ = true;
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
    std::unique_ptr<std::FILE, Closer> file(util::create_new_file(pending.temp_path()));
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

}  // namespace marloft::audio
