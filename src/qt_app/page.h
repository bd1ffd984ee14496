// The web page shown in the window, with the link policy applied to every navigation and to
// every page it opens, and the page's dialogs (its file chooser, alert and confirm) made in
// Portuguese. Lives on the GUI thread.
#pragma once

#include <QWebEnginePage>

#include "qt_app/recent_folders.h"

namespace marloft::qt_app {

// The title of the page's alert and confirm dialogs: the program's name, not the page's address.
inline constexpr const char* PAGE_DIALOG_TITLE = "Marloft";

class Page : public QWebEnginePage {
    Q_OBJECT
  public:
    // Uses Qt's default web profile; its file chooser opens where `folders` says.
    explicit Page(QObject* parent, RecentFolders folders = RecentFolders());

  protected:
    // A new window or tab becomes a Page owned by this one, so the link policy also sees links
    // that target a new window. It is placed in no view: a local link opened that way shows
    // nothing, a chat link goes to the system's browser.
    QWebEnginePage* createWindow(WebWindowType type) override;

    // Chat and support links go to the system's browser and are refused here; everything else
    // is Qt's default decision.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

    // One file or several: file_chooser.h. Choosing a folder to upload, or where to save, is
    // Qt's default.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

    // Qt's defaults title these "Javascript Confirm - http://127.0.0.1:PORT/".
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;

  private:
    RecentFolders folders_;
};

}  // namespace marloft::qt_app
