// The shell. See qt_app.h.
#include "qt_app/qt_app.h"

#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "qt_app/desktop_bridge.h"
#include "qt_app/marloft_app.h"
#include "qt_app/path_text.h"
#include "qt_app/qt_translations.h"
#include "qt_app/recent_folders.h"
#include "util/app_paths.h"
#include "util/private_temp.h"
#include "web_server/server.h"

namespace marloft::qt_app {
namespace {

// WebEngine's renderer refuses to start as root with its sandbox on. Only then is it turned off,
// and only when the user has not said otherwise.
void allow_root_without_sandbox() {
#ifndef _WIN32
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
#endif
}

// Without a GPU (a virtual display, a headless server) WebEngine's GPU process fails and the view
// stays blank; it is asked to draw in software instead. A user's own flags win.
void draw_in_software_without_gpu() {
#ifdef __linux__
    std::error_code ec;
    if (std::filesystem::exists("/dev/dri", ec)) return;
    if (std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) return;
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
#endif
}

}  // namespace

void prepare_web_engine_environment() {
    allow_root_without_sandbox();
    draw_in_software_without_gpu();
}

std::filesystem::path file_from_arguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) continue;
        return from_qstring(QFileInfo(argument).absoluteFilePath());
    }
    return {};
}

void run(int argc, char** argv) {
    prepare_web_engine_environment();
    QApplication app(argc, argv);
    install_qt_translations(app, util::application_dir());
    const RecentFolders folders;
    // Before the server thread exists, so that every request sees them whole.
    web_server::set_shell_callbacks(desktop_callbacks(folders));
    WindowSetup setup;
    setup.folders = folders;
    setup.open_file = file_from_arguments(QCoreApplication::arguments());
    MarloftApp window(std::move(setup));
    window.show();
    const int result = app.exec();
    // Nothing of the run stays behind: its upload copies and previews go with their folder.
    util::remove_private_temp_dir();
    // Request threads may still be running: end without destroying state under them.
    std::quick_exit(result);
}

}  // namespace marloft::qt_app
