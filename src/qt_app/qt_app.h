// The shell: the application object, the main window with its web view, and the link policy.
// Everything here runs on the GUI thread unless a comment says otherwise.
#pragma once

#include <QStringList>
#include <filesystem>

namespace marloft::qt_app {

// Builds the application object from the command line, shows the window, runs the event loop
// and ends the process with the loop's result. Does not return.
[[noreturn]] void run(int argc, char** argv);

// Sets what WebEngine needs on this machine before the application object exists: its sandbox
// off when running as root, software drawing when there is no GPU. Values the user has already
// set in the environment are kept. Main thread, before any other thread exists.
void prepare_web_engine_environment();

// The file to open from the application's arguments (`marloft FILE`, as the menu entry starts
// it): the first argument after the program's own that does not begin with "-", made absolute
// against the current folder; empty when there is none. Qt has already taken its own options
// out; WebEngine's "--" switches are left to it.
std::filesystem::path file_from_arguments(const QStringList& arguments);

}  // namespace marloft::qt_app
