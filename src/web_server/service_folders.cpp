// The service's folders. See service_folders.h.
#include "web_server/service_folders.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "util/app_paths.h"

namespace marloft::web_server {
namespace {

// Keeps three paths derived from one root, so they agree with each other, behind a mutex. Each
// accessor returns a copy taken under the lock, and a read that comes before any root is set fills
// the paths from util::app_root(). Setting a root replaces all three at once.
struct Folders {
    std::filesystem::path root, www, index;
};

struct FolderState {
    std::mutex mutex;  // guards folders
    std::optional<Folders> folders;
};

// Never destroyed: request threads may still read it while the process exits.
FolderState& folder_state() {
    static auto* state = new FolderState;
    return *state;
}

Folders make_folders(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::absolute(root, ec);
    // A path that cannot be made absolute is kept as given, and a failed canonical step below
    // keeps what this one produced.
    if (ec) resolved = root;
    const auto canonical = std::filesystem::weakly_canonical(resolved, ec);
    if (!ec) resolved = canonical;
    return {resolved, resolved / "www", resolved / "www" / "index.html"};
}

Folders current_folders() {
    auto& state = folder_state();
    std::lock_guard lock(state.mutex);
    if (!state.folders) state.folders = make_folders(util::app_root());
    return *state.folders;
}

}  // namespace

void set_service_root(const std::filesystem::path& root) {
    // Resolved before locking, so this call's disk lookups hold up no reader.
    Folders folders = make_folders(root);
    auto& state = folder_state();
    std::lock_guard lock(state.mutex);
    state.folders = std::move(folders);
}

std::filesystem::path ROOT() {
    return current_folders().root;
}
std::filesystem::path WWW() {
    return current_folders().www;
}
std::filesystem::path INDEX() {
    return current_folders().index;
}

}  // namespace marloft::web_server
