// marloft: the windowed program. Prepares the process and hands over to the window, which never
// returns.
#include "qt_app/qt_app.h"
#include "util/app_paths.h"

int main(int argc, char** argv) {
    using namespace marloft;
    // Before any thread starts: MARLOFT_FFMPEG's default and the program argument that the
    // ffmpeg search reads. Nothing else needs setting up: every child process goes through
    // util::run, which applies the no-window policy itself, and the service creates its state on
    // first use.
    util::prepare_process(argc, argv);
    qt_app::run(argc, argv);
}
