// marloft-server: the local service without a window, for any browser on this machine and for
// the page tests. Usage: marloft-server [--port N]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "util/app_paths.h"
#include "util/numbers.h"
#include "web_server/server.h"

int main(int argc, char** argv) {
    using namespace marloft;
    // Same start-up as the windowed program.
    util::prepare_process(argc, argv);
    web_server::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const auto port = util::parse_integer(argv[++i]);
            if (!port || *port < 0 || *port > 65535) {
                std::fprintf(stderr, "marloft-server: invalid port '%s'\n", argv[i]);
                return 2;
            }
            options.port = static_cast<int>(*port);
        } else {
            std::fprintf(stderr, "usage: marloft-server [--port N]\n");
            return 2;
        }
    }
    options.on_listening = [](int port) {
        std::printf("Marloft serving on http://127.0.0.1:%d\n", port);
        std::fflush(stdout);
    };
    try {
        web_server::run_server(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "marloft-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
