// The service's folders: ROOT (its own folder, links resolved), WWW (ROOT/www, the page folder)
// and INDEX (WWW/index.html). run_server fixes them from ServerOptions::root once it listens;
// before that they name util::app_root(). Any thread.
#pragma once

#include <filesystem>

namespace marloft::web_server {

std::filesystem::path ROOT();
std::filesystem::path WWW();
std::filesystem::path INDEX();

// Makes `root` (made absolute, links resolved where it exists) the service's ROOT.
void set_service_root(const std::filesystem::path& root);

}  // namespace marloft::web_server
