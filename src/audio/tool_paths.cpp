// The process-wide tool paths. See tools.h.
#include <mutex>

#include "audio/tools.h"

namespace marloft::audio {
namespace {
std::mutex paths_mutex;  // guards converter and prober
std::string converter;
std::string prober;
}  // namespace

std::string converter_path() {
    std::lock_guard lock(paths_mutex);
    return converter;
}

std::string prober_path() {
    std::lock_guard lock(paths_mutex);
    return prober;
}

void set_converter_path(const std::string& path) {
    std::lock_guard lock(paths_mutex);
    converter = path;
}

void set_prober_path(const std::string& path) {
    std::lock_guard lock(paths_mutex);
    prober = path;
}

}  // namespace marloft::audio
