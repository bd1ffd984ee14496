// The shell: the application object, the main window with its web view, and the link policy.
// Everything here runs on the GUI thread unless a comment says otherwise.
#pragma once

namespace marloft::qt_app {

// Builds the application object from the command line, shows the window, runs the event loop
// and ends the process with the loop's result. Does not return.
[[noreturn]] void run(int argc, char** argv);

}  // namespace marloft::qt_app
