// marloft: the windowed program. Prepares the process (the ffmpeg default, the child-process
// policy) and hands over to the window, which never returns.
#include "qt_app/qt_app.h"
#include "util/app_paths.h"

int main(int argc, char** argv) {
    using namespace marloft;
    // 1. Environment default: ffmpeg.exe beside the program, whether or not it is there.
    util::prepare_process(argc, argv);
    // 2 and 4. The no-window policy lives in util::run, the one launcher every child process
    //    (the decoding and encoding ones included) goes through; nothing to install here.
    // 3. Loading has no side effects: the service's state is created on first use.
    // 5. The window.
    qt_app::run(argc, argv);
}
