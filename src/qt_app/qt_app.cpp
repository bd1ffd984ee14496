// The shell. See qt_app.h.
#include "qt_app/qt_app.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdlib>

namespace marloft::qt_app {

void run(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Marloft");
    window.show();
    const int result = app.exec();
    // Request threads may still be running: end without destroying state under them.
    std::quick_exit(result);
}

}  // namespace marloft::qt_app
