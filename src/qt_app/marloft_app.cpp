// The main window. See marloft_app.h.
#include "qt_app/marloft_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "qt_app/access_key_interceptor.h"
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

QString failed_start_page() {
    return QStringLiteral(
        "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Marloft</title>"
        "</head><body style=\"background:#0a0f1e;color:#e8ecf5;font-family:sans-serif;"
        "padding:2em\"><h1>O serviço local do Marloft não iniciou.</h1>"
        "<p>Feche o Marloft e abra-o de novo. Se a mensagem voltar, reinicie o computador.</p>"
        "</body></html>");
}

// Runs the service on a detached thread: it serves for the rest of the process and ends with
// it. The view loads the page once the socket listens, so that its first request cannot race
// the server's start, and it loads the port this server holds: when the usual port is taken,
// the server listens on a free one, and whatever else answers on the usual port never sees the
// page or the key. A file named at start-up is offered to the page in the address it loads. If
// the service cannot listen at all, the thread ends, the window stays, and the view shows a
// message instead of any address.
void start_server(web_server::ServerOptions options, std::filesystem::path open_file,
                  QPointer<MarloftApp> window, QPointer<AccessKeyInterceptor> interceptor) {
    auto settled = std::make_shared<std::atomic<bool>>(false);
    // Called on the server thread; the view is changed on the GUI thread, where the window is
    // checked to be still alive.
    auto on_gui_thread = [settled](std::function<void()> action) {
        if (settled->exchange(true)) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, std::move(action), Qt::QueuedConnection);
    };
    options.on_listening = [on_gui_thread, window, interceptor, open_file = std::move(open_file),
                            next = std::move(options.on_listening)](int port) {
        on_gui_thread([window, interceptor, port, open_file] {
            if (interceptor) interceptor->set_port(port);
            if (window) {
                window->browser->load(open_file.empty() ? QUrl(local_url(port))
                                                        : page_url_opening(port, open_file));
            }
        });
        if (next) next(port);
    };
    std::thread([options = std::move(options), on_gui_thread, window] {
        try {
            web_server::run_server(options);
        } catch (...) {
            // The service could not start: the window stays and says so.
        }
        on_gui_thread([window] {
            if (window) window->browser->setHtml(failed_start_page());
        });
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

    browser = new QWebEngineView(this);
    browser->setPage(new Page(browser, setup.folders));
    setCentralWidget(browser);

    auto* interceptor = new AccessKeyInterceptor(QByteArray::fromStdString(setup.server.access_key),
                                                 browser->page());
    browser->page()->setUrlRequestInterceptor(interceptor);
    start_server(std::move(setup.server), std::move(setup.open_file), QPointer<MarloftApp>(this),
                 QPointer<AccessKeyInterceptor>(interceptor));
}

void MarloftApp::close_for_good() {
    close_allowed_ = true;
    close();
}

void MarloftApp::closeEvent(QCloseEvent* event) {
    if (close_allowed_ || !browser) {
        event->accept();
        return;
    }
    event->ignore();
    if (closing_) return;  // already asked: the answer is on its way
    closing_ = true;
    // A page that hangs or whose renderer is gone must not keep the window open.
    constexpr int kCloseAnswerMs = 2000;
    const QPointer<MarloftApp> self(this);
    auto answered = std::make_shared<bool>(false);
    QTimer::singleShot(kCloseAnswerMs, this, [self, answered] {
        if (self && !*answered) self->close_for_good();
    });
    browser->page()->runJavaScript(
        QStringLiteral(
            "typeof window.marloftCanClose === 'function' ? window.marloftCanClose() : true"),
        [self, answered](const QVariant& can_close) {
            if (!self || *answered) return;
            *answered = true;
            if (can_close.toBool()) {
                self->close_for_good();
                return;
            }
            QMessageBox box(
                QMessageBox::Warning, QStringLiteral("Marloft"),
                QStringLiteral("As últimas edições deste arquivo ainda não foram salvas "
                               "no projeto. Fechar assim mesmo perde essas edições."),
                QMessageBox::NoButton, self);
            QPushButton* save_as =
                box.addButton(QStringLiteral("Salvar projeto como…"), QMessageBox::AcceptRole);
            QPushButton* leave =
                box.addButton(QStringLiteral("Fechar assim mesmo"), QMessageBox::DestructiveRole);
            box.addButton(QStringLiteral("Voltar"), QMessageBox::RejectRole);
            box.setDefaultButton(save_as);
            box.exec();
            if (box.clickedButton() == leave) {
                self->close_for_good();
                return;
            }
            self->closing_ = false;
            // The window stays: once the project is in a file of the user's, closing again
            // no longer asks.
            if (box.clickedButton() == save_as && self->browser)
                self->browser->page()->runJavaScript(
                    QStringLiteral("typeof window.marloftSaveProjectAs === 'function' && "
                                   "window.marloftSaveProjectAs()"));
        });
}

}  // namespace marloft::qt_app
