// The main window: a web view filling the window, showing the page of the local service, which
// the window starts on a background thread. Built and used on the GUI thread.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <filesystem>

#include "qt_app/recent_folders.h"
#include "web_server/server.h"

namespace marloft::qt_app {

// The address of the local service on a given port.
QString local_url(int port);

// The address the view loads.
inline const QString URL = local_url(web_server::PORT);

// What a test may vary; the defaults are the program's own.
struct WindowSetup {
    // The service the window starts: port PORT (a free port when another program holds it), a
    // new random access key, the application's own folder.
    web_server::ServerOptions server = [] {
        web_server::ServerOptions options;
        options.fallback_to_free_port = true;
        return options;
    }();
    // Where "icon.png" is looked for; empty means util::application_dir().
    std::filesystem::path application_dir;
    // A file named on the command line, which the page takes as if it had been dropped on it;
    // empty for none.
    std::filesystem::path open_file;
    // Where the page's file chooser opens and what it remembers: the user's own settings file.
    RecentFolders folders;
};

// The address the view loads to take `open_file` (see web_server/offered_files.h): the
// service's page with "#arquivo=TOKEN&nome=NAME" after it, NAME being the file's own name.
// Registers the file with the service.
QUrl page_url_opening(int port, const std::filesystem::path& open_file);

class MarloftApp : public QMainWindow {
    Q_OBJECT
  public:
    MarloftApp();
    explicit MarloftApp(WindowSetup setup);

    // Fills the window; its page is a Page whose parent is the view.
    QWebEngineView* browser = nullptr;

  protected:
    // Asks the page first whether closing now loses anything (a save of the project that failed,
    // or one not made yet); if it does, the user is asked: save the project as a file, close
    // anyway, or stay. Closes unasked when the page does not
    // answer within kCloseAnswerMs.
    void closeEvent(QCloseEvent* event) override;

  private:
    void close_for_good();
    bool closing_ = false;  // the page was asked, or closing was allowed
    bool close_allowed_ = false;
};

}  // namespace marloft::qt_app
