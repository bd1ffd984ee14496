// Where the program lives. See app_paths.h.
#include "util/app_paths.h"

#include <cstdlib>
#include <system_error>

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
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

std::filesystem::path application_dir() {
    std::error_code ec;
    auto exe = executable_path();
    auto resolved = std::filesystem::weakly_canonical(exe.parent_path(), ec);
    return ec ? exe.parent_path() : resolved;
}

void prepare_process(int argc, char** argv) {
    remember_program_argument(argc > 0 && argv[0] ? argv[0] : "");
    if (!std::getenv("MARLOFT_FFMPEG")) {
        const auto ffmpeg = (application_dir() / "ffmpeg.exe").string();
        ::setenv("MARLOFT_FFMPEG", ffmpeg.c_str(), 0);
    }
}

std::filesystem::path app_root() {
    std::error_code ec;
    auto root = application_dir() / "app";
    auto resolved = std::filesystem::weakly_canonical(root, ec);
    return ec ? root : resolved;
}

}  // namespace marloft::util
