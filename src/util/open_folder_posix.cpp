// Showing a folder on a POSIX desktop: xdg-open. See open_folder.h.
#include <thread>

#include "util/launcher.h"
#include "util/open_folder.h"
#include "util/system_paths.h"

namespace marloft::util {

bool open_folder_with_desktop(const std::filesystem::path& folder) {
    if (!find_on_path("xdg-open")) return false;
    std::thread([folder] {
        try {
            ChildProcess opener;
            opener.argv = {"xdg-open", folder.string()};
            opener.outlives_program = true;
            run(opener);
        } catch (...) {
        }
    }).detach();
    return true;
}

}  // namespace marloft::util
