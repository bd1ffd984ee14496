// The saved projects and project files. See project_store.h.
#include "project/project_store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "util/app_paths.h"
#include "util/atomic_file.h"
#include "util/read_file.h"
#include "util/utf8_path.h"

namespace marloft::project {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoredExtension = ".json";

// What was read of a saved project's file, for as long as the file keeps its size and time.
struct Seen {
    bool read = false;
    std::uintmax_t size = 0;
    fs::file_time_type written;
    std::optional<Summary> summary;  // nullopt: the file does not read as a project
};

struct Store {
    // Guards `seen`, and orders the writes and removals in the folder: a save and the removals
    // of the limit it may start happen as one step for other requests.
    std::mutex mutex;
    std::map<fs::path, Seen> seen;  // by the file's full path
};

// Never destroyed: request threads may still save while the process exits.
Store& store() {
    static auto* s = new Store;
    return *s;
}

fs::path stored_file(const fs::path& folder, std::string_view id) {
    return folder / (std::string(id) + std::string(kStoredExtension));
}

void write_text(const fs::path& file, std::string_view text) {
    util::write_file_safely(
        file, [&](std::FILE* f) { util::write_all(f, text.data(), text.size(), file); });
}

// The file's summary, read again only when the file changed since it was last read. Caller
// holds the store's mutex.
const std::optional<Summary>& summary_of(Store& s, const fs::path& file, std::uintmax_t size,
                                         fs::file_time_type written) {
    Seen& seen = s.seen[file];
    if (seen.read && seen.size == size && seen.written == written) return seen.summary;
    seen.read = true;
    seen.size = size;
    seen.written = written;
    seen.summary.reset();
    try {
        if (size <= kMaxProjectBytes) seen.summary = read_project(util::read_file(file));
    } catch (const std::exception&) {
        // Not a project (a file of the user's, or one cut short by hand): left out.
    }
    return seen.summary;
}

// Every saved project in `folder`. Caller holds the store's mutex.
std::vector<StoredProject> stored_in(Store& s, const fs::path& folder) {
    std::vector<StoredProject> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() != kStoredExtension) continue;
        const std::string id = util::path_utf8(file.stem());
        std::error_code status_ec;
        if (!valid_project_id(id) || !it->is_regular_file(status_ec) || it->is_symlink(status_ec))
            continue;
        const auto size = it->file_size(status_ec);
        if (status_ec) continue;
        const auto written = it->last_write_time(status_ec);
        if (status_ec) continue;
        if (const auto& summary = summary_of(s, file, size, written))
            found.push_back({id, *summary});
    }
    // Files gone since their last reading are forgotten.
    std::erase_if(s.seen, [&](const auto& entry) {
        return entry.first.parent_path() == folder && !fs::exists(entry.first, ec);
    });
    return found;
}

void most_recent_first(std::vector<StoredProject>& projects) {
    std::sort(projects.begin(), projects.end(), [](const auto& a, const auto& b) {
        if (a.summary.changed != b.summary.changed) return a.summary.changed > b.summary.changed;
        return a.id < b.id;
    });
}

// Removes the projects beyond the limit, changed longest ago first, never `kept`. Caller holds
// the store's mutex. Best effort: a file that cannot be removed stays.
void drop_beyond_limit(Store& s, const fs::path& folder, const std::string& kept) {
    std::vector<StoredProject> projects = stored_in(s, folder);
    if (projects.size() <= kMaxStoredProjects) return;
    most_recent_first(projects);
    std::size_t keep = kMaxStoredProjects - 1;  // besides `kept`
    for (const StoredProject& p : projects) {
        if (p.id == kept) continue;
        if (keep > 0) {
            --keep;
            continue;
        }
        std::error_code ec;
        const fs::path file = stored_file(folder, p.id);
        fs::remove(file, ec);
        s.seen.erase(file);
    }
}

}  // namespace

fs::path projects_folder() {
    return util::user_data_folder() / "projetos";
}

StoredProject save_project(std::string_view text) {
    StoredProject saved{{}, read_project(text)};
    saved.id = saved.summary.fingerprint;
    const fs::path folder = projects_folder();
    fs::create_directories(folder);
    const fs::path file = stored_file(folder, saved.id);
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    // What a save of an earlier run left when the program was killed mid-write.
    util::remove_stale_temp_files(folder);
    write_text(file, text);
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (!ec) s.seen[file] = {true, text.size(), written, saved.summary};
    drop_beyond_limit(s, folder, saved.id);
    return saved;
}

std::vector<StoredProject> list_projects() {
    Store& s = store();
    std::vector<StoredProject> projects;
    {
        const std::lock_guard lock(s.mutex);
        projects = stored_in(s, projects_folder());
    }
    most_recent_first(projects);
    return projects;
}

std::optional<std::string> read_stored_project(std::string_view id) {
    if (!valid_project_id(id)) return std::nullopt;
    const fs::path file = stored_file(projects_folder(), id);
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    // Renamed into place whole, the file is read without the store's mutex.
    std::string text = util::read_file(file);
    read_project(text);
    return text;
}

bool delete_project(std::string_view id) {
    if (!valid_project_id(id)) return false;
    const fs::path file = stored_file(projects_folder(), id);
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    s.seen.erase(file);
    return fs::remove(file);
}

Match find_project(std::string_view fingerprint, std::string_view name,
                   const std::optional<std::string>& path) {
    Match match;
    for (StoredProject& p : list_projects()) {
        if (p.summary.fingerprint == fingerprint) {
            match.same = std::move(p);
            match.changed.reset();
            break;
        }
        if (match.changed) continue;
        const bool both_have_paths = path && !path->empty() && p.summary.path;
        if (both_have_paths ? *p.summary.path == *path : p.summary.name == name)
            match.changed = std::move(p);
    }
    return match;
}

Summary write_project_file(const fs::path& file, std::string_view text) {
    Summary summary = read_project(text);
    std::error_code ec;
    if (fs::exists(file, ec)) {
        try {
            read_project_file(file);
        } catch (const Refused&) {
            throw std::runtime_error(
                "já existe um arquivo com esse nome que não é um projeto do Marloft: \"" +
                util::path_utf8(file) + "\". Escolha outro nome.");
        }
    }
    write_text(file, text);
    return summary;
}

std::string read_project_file(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec))
        throw std::runtime_error("\"" + util::path_utf8(file) +
                                 "\" é uma pasta; escolha um arquivo de projeto.");
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) > kMaxProjectBytes && !ec)
        throw Refused("o documento tem mais de " + std::to_string(kMaxProjectBytes >> 20) +
                      " MiB.");
    std::string text;
    try {
        text = util::read_file(file);
    } catch (const std::system_error& e) {
        // Said with the path: the user chose it, and may have mistyped it.
        throw fs::filesystem_error("cannot read the file", file, e.code());
    }
    read_project(text);
    return text;
}

}  // namespace marloft::project
