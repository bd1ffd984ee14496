// Where the program lives. See app_paths.h.
#include "util/app_paths.h"

#include <cstdlib>
#include <system_error>

#include "util/private_temp.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"

namespace marloft::util {
namespace {
std::string& program_argument_storage() {
    static std::string value;
    return value;
}
}  // namespace

void remember_program_argument(const std::string& argv0) {
    program_argument_storage() = argv0;
}

std::string program_argument() {
    return program_argument_storage();
}

std::filesystem::path executable_path() {
    return executable_file();
}

std::filesystem::path application_dir() {
    std::error_code ec;
    auto exe = executable_path();
    auto resolved = std::filesystem::weakly_canonical(exe.parent_path(), ec);
    return ec ? exe.parent_path() : resolved;
}

void prepare_process(int argc, char** argv) {
    remember_program_argument(argc > 0 && argv[0] ? argv[0] : "");
    // Upload copies and previews of runs that ended without cleaning up (a crash, a kill).
    remove_stale_temp_dirs();
    if (!environment_variable("MARLOFT_FFMPEG"))
        set_environment_variable("MARLOFT_FFMPEG", path_utf8(application_dir() / "ffmpeg.exe"));
}

std::filesystem::path app_root() {
    std::error_code ec;
    auto root = application_dir() / "app";
    auto resolved = std::filesystem::weakly_canonical(root, ec);
    return ec ? root : resolved;
}

std::filesystem::path user_data_folder() {
    if (auto appdata = appdata_folder()) return *appdata / "Marloft";
    // The XDG rules say an empty or relative value is to be ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && std::filesystem::path(data).is_absolute())
        return std::filesystem::path(data) / "Marloft";
    return home_folder() / ".local" / "share" / "Marloft";
}

}  // namespace marloft::util
