// The main window. See marloft_app.h.
#include "qt_app/marloft_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QUrl>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "qt_app/page.h"
#include "qt_app/path_text.h"
#include "util/app_paths.h"
#include "web_server/offered_files.h"

namespace marloft::qt_app {
namespace {

constexpr int WIDTH = 1120;
constexpr int HEIGHT = 760;
constexpr int MIN_WIDTH = 980;
constexpr int MIN_HEIGHT = 640;

// Runs the service on a detached thread: it serves for the rest of the process and ends with
// it. The view loads the page once the socket listens, so that its first request cannot race
// the server's start. If the port cannot be bound, the thread ends, the window stays, and the
// view is pointed at the address anyway so that it shows WebEngine's failed-load page rather
// than staying blank.
void start_server(web_server::ServerOptions options, std::filesystem::path open_file,
                  QPointer<MarloftApp> window) {
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    // Called on the server thread; the load itself is queued to the GUI thread, where the window
    // is checked to be still alive.
    auto load_in_view = [window, loaded, open_file = std::move(open_file)](int port) {
        if (loaded->exchange(true)) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [window, port, open_file] {
                if (!window) return;
                window->browser->load(open_file.empty() ? QUrl(local_url(port))
                                                        : page_url_opening(port, open_file));
            },
            Qt::QueuedConnection);
    };
    const int requested_port = options.port;
    options.on_listening = [load_in_view, next = std::move(options.on_listening)](int port) {
        load_in_view(port);
        if (next) next(port);
    };
    std::thread([options = std::move(options), load_in_view, requested_port] {
        try {
            web_server::run_server(options);
        } catch (...) {
            // A port already taken ends the service, not the program.
        }
        load_in_view(requested_port);
    }).detach();
}

}  // namespace

QString local_url(int port) {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

QUrl page_url_opening(int port, const std::filesystem::path& open_file) {
    // The fragment never reaches the service: only the page reads it, and the token is all it
    // needs to ask the service for the bytes. The name is percent-encoded whole, "+" included,
    // which the page's form decoding would otherwise read as a space.
    const QString token = QString::fromStdString(web_server::offer_file(open_file));
    const QByteArray name = QUrl::toPercentEncoding(to_qstring(open_file.filename()));
    QUrl url(local_url(port));
    url.setFragment(
        QStringLiteral("arquivo=") + token + QStringLiteral("&nome=") + QString::fromLatin1(name),
        QUrl::StrictMode);
    return url;
}

MarloftApp::MarloftApp() : MarloftApp(WindowSetup{}) {}

MarloftApp::MarloftApp(WindowSetup setup) : QMainWindow(nullptr) {
    setWindowTitle(QStringLiteral("Marloft"));
    resize(WIDTH, HEIGHT);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    setStyleSheet(QStringLiteral("QMainWindow{background:#0a0f1e;}"));

    const auto app_dir =
        setup.application_dir.empty() ? util::application_dir() : setup.application_dir;
    const QString icon =
        QFileInfo(QDir(to_qstring(app_dir)), QStringLiteral("icon.png")).absoluteFilePath();
    if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

    start_server(std::move(setup.server), std::move(setup.open_file), QPointer<MarloftApp>(this));

    browser = new QWebEngineView(this);
    browser->setPage(new Page(browser));
    setCentralWidget(browser);
}

}  // namespace marloft::qt_app
