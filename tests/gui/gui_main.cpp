// Entry of the window tests: one QApplication for every test, made after gtest has read its
// flags so that listing the tests (at build time, without a display) needs none.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "qt_app/qt_app.h"
#include "qt_app/qt_translations.h"
#include "util/app_paths.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "The window tests need a display: run them under "
                     "scripts/with-test-env.sh.\n");
        return 1;
    }
    marloft::qt_app::prepare_web_engine_environment();
    // Qt's own dialogs, which the tests can find and answer, even on a desktop whose native ones
    // the program would use.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // As the program does; the tests that read Qt's texts fail when it found no catalogue.
    marloft::qt_app::install_qt_translations(app, marloft::util::application_dir());
    const int result = RUN_ALL_TESTS();
    // Servers started by the tests serve on detached threads until the process ends; leave
    // without running destructors under them, as the program does.
    std::fflush(nullptr);
    std::quick_exit(result);
}
