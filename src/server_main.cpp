// marloft-server: the local service without a window, for any browser on this machine and for
// the page tests. Usage: marloft-server [--port N]
//
// It prints the address to open, with the run's access key in the URL fragment ("#key=..."):
// a browser never sends a fragment to a server, and the page moves the key out of the address
// bar at once. MARLOFT_ACCESS_KEY gives a fixed key instead of a random one (tests, scripts).
// Without --port it listens on 8765, or on a free port when another program holds that one.
// Ctrl-C or SIGTERM ends it normally: its upload copies and previews are removed on the way out.
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "util/app_paths.h"
#include "util/numbers.h"
#include "util/private_temp.h"
#include "web_server/server.h"

int main(int argc, char** argv) {
    using namespace marloft;
    // Same start-up as the windowed program.
    util::prepare_process(argc, argv);
    web_server::ServerOptions options;
    options.fallback_to_free_port = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const auto port = util::parse_integer(argv[++i]);
            if (!port || *port < 0 || *port > 65535) {
                std::fprintf(stderr, "marloft-server: porta inválida '%s' (use 0 a 65535)\n",
                             argv[i]);
                return 2;
            }
            options.port = static_cast<int>(*port);
            options.fallback_to_free_port = false;  // a port asked for is that port or nothing
        } else {
            std::fprintf(stderr, "uso: marloft-server [--port N]\n");
            return 2;
        }
    }
    if (const char* fixed = std::getenv("MARLOFT_ACCESS_KEY"); fixed && *fixed) {
        if (!web_server::valid_access_key(fixed)) {
            std::fprintf(stderr,
                         "marloft-server: MARLOFT_ACCESS_KEY inválida: use de 16 a 128 letras, "
                         "algarismos, '-' ou '_', ou deixe a variável vazia para uma chave "
                         "aleatória.\n");
            return 2;
        }
        options.access_key = fixed;
    }
    options.on_listening = [key = options.access_key](int port) {
        std::printf("Marloft servindo em http://127.0.0.1:%d/#key=%s\n", port, key.c_str());
        std::fflush(stdout);
    };
#ifndef _WIN32
    // The signals that end the service are taken by this thread alone, so that no request
    // thread is interrupted by them; the service runs on a thread of its own.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([options] {
        try {
            web_server::run_server(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "marloft-server: não foi possível iniciar o serviço (%s)\n",
                         e.what());
            util::remove_private_temp_dir();
            std::quick_exit(1);
        }
    }).detach();
    int signal = 0;
    sigwait(&stop, &signal);
    util::remove_private_temp_dir();
    // Request threads may still be running: end without destroying state under them.
    std::quick_exit(0);
#else
    try {
        web_server::run_server(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "marloft-server: não foi possível iniciar o serviço (%s)\n", e.what());
        return 1;
    }
    return 0;
#endif
}
