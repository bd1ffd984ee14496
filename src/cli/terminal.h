// What the command line needs of the system it runs on: its arguments as UTF-8, whether stderr
// is a terminal (for the progress bars) and how wide it is, and the user's interrupt (Ctrl+C).
// What differs between systems lives in terminal_posix.cpp and terminal_windows.cpp.
// setup_terminal and on_interrupt are called on the main thread before any other thread starts;
// the rest from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace marloft::cli {

// The program's arguments as UTF-8, argv[0] left out. POSIX: as given (bytes). Windows: the
// process's UTF-16 command line as the C runtime parses it; the console is set to write UTF-8.
std::vector<std::string> setup_terminal(int argc, char** argv);

// Whether stderr goes to a terminal (a console on Windows), and its width in columns (80 when
// it does not say).
bool stderr_is_terminal();
int terminal_columns();

// Calls `handler` from a thread of its own each time the user interrupts the program: SIGINT
// and SIGTERM on POSIX (blocked in every thread but that one), Ctrl+C, Ctrl+Break and the
// console closing on Windows.
void on_interrupt(std::function<void()> handler);

}  // namespace marloft::cli
