// A project's audio found again. See project_audio.h.
#include "project/project_audio.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/regular_file.h"
#include "util/sha256.h"
#include "util/utf8_path.h"

namespace marloft::project {
namespace {

// What the page reads of a file from its start and from its end.
constexpr std::uint64_t kMiB = 1 << 20;

void hash_span(util::RegularFile& file, std::uint64_t from, std::uint64_t length,
               util::Sha256& hash) {
    file.seek(from);
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 256 * 1024)));
    while (length > 0) {
        const std::size_t got =
            file.read(buffer.data(),
                      static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
        // Shorter than when it was opened: not the file it was a moment ago.
        if (got == 0) throw std::system_error(std::make_error_code(std::errc::io_error));
        hash.update(std::string_view(buffer.data(), got));
        length -= got;
    }
}

// A file name alone, which cannot lead out of the folder it is looked for in.
bool plain_name(const std::filesystem::path& name) {
    return !name.empty() && name == name.filename() && name != "." && name != "..";
}

}  // namespace

std::string audio_fingerprint(const std::filesystem::path& path) {
    util::RegularFile file = util::RegularFile::open(path);
    const std::uint64_t size = file.identity().size;
    util::Sha256 hash;
    hash.update(std::to_string(size) + "\n");
    hash_span(file, 0, std::min(size, kMiB), hash);
    // The tail begins after the head, so that a file of under two MiB is read once.
    if (size > kMiB) {
        const std::uint64_t from = std::max(kMiB, size - kMiB);
        hash_span(file, from, size - from, hash);
    }
    return util::hex(hash.finish());
}

AudioSearch find_project_audio(const Summary& project,
                               const std::optional<std::filesystem::path>& project_file) {
    struct Place {
        std::filesystem::path path;
        bool saved;  // the path saved with the project, where the file was once
    };
    std::vector<Place> places;
    if (project.path && !project.path->empty())
        places.push_back({util::utf8_path(*project.path), true});
    if (project_file) {
        const std::filesystem::path name = util::utf8_path(project.name);
        if (plain_name(name)) places.push_back({project_file->parent_path() / name, false});
    }
    AudioSearch search;
    for (const auto& [place, saved] : places) {
        std::error_code ec;
        // The user's own path may pass through links; the file they lead to is what is read.
        const std::filesystem::path file = std::filesystem::canonical(place, ec);
        if (ec) {
            // Beside the project file it was only a guess.
            if (saved && search.why_not.empty())
                search.why_not = "O arquivo " + project.name + " não está mais em " +
                                 util::path_utf8(place) + ".";
            continue;
        }
        try {
            if (audio_fingerprint(file) == project.fingerprint) {
                search.file = file;
                search.why_not.clear();
                return search;
            }
            search.why_not = "O arquivo em " + util::path_utf8(place) +
                             " não é mais o mesmo que foi editado: ele mudou ou foi trocado.";
        } catch (const std::system_error&) {
            if (search.why_not.empty())
                search.why_not =
                    "Não foi possível ler o arquivo em " + util::path_utf8(place) + ".";
        }
    }
    return search;
}

}  // namespace marloft::project
