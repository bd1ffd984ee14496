// The command line's terminal on POSIX systems. See terminal.h.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "cli/terminal.h"

namespace marloft::cli {

std::vector<std::string> setup_terminal(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

int terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void on_interrupt(std::function<void()> handler) {
    // Blocked here before any other thread exists, every thread started later inherits the
    // mask: the signals reach the waiting thread alone, and no system call of the work is cut
    // short by them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handler = std::move(handler)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0) handler();
        }
    }).detach();
}

}  // namespace marloft::cli
