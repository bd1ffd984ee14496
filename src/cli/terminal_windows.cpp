// The command line's terminal on Windows. See terminal.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <io.h>

#include <cstdio>

#include "cli/terminal.h"
#include "util/wide_text.h"

namespace marloft::cli {
namespace {

std::function<void()>& interrupt_handler() {
    static std::function<void()> handler;
    return handler;
}

BOOL WINAPI console_event(DWORD) {
    // The system calls this on a thread of its own.
    if (interrupt_handler()) interrupt_handler()();
    return TRUE;
}

}  // namespace

std::vector<std::string> setup_terminal(int, char**) {
    ::SetConsoleOutputCP(CP_UTF8);
    // The progress bar clears its line with an escape sequence, which a console reads as one
    // only when asked to.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode))
        ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    std::vector<std::string> args;
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words) return args;
    for (int i = 1; i < count; ++i) args.push_back(util::from_wide(words[i]));
    ::LocalFree(words);
    return args;
}

bool stderr_is_terminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

void on_interrupt(std::function<void()> handler) {
    interrupt_handler() = std::move(handler);
    ::SetConsoleCtrlHandler(console_event, TRUE);
}

}  // namespace marloft::cli
