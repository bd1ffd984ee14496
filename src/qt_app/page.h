// The web page shown in the window, with the link policy applied to every navigation and to
// every page it opens. Lives on the GUI thread.
#pragma once

#include <QWebEnginePage>

namespace marloft::qt_app {

class Page : public QWebEnginePage {
    Q_OBJECT
  public:
    // Uses Qt's default web profile.
    explicit Page(QObject* parent);

  protected:
    // A new window or tab becomes a Page owned by this one, so the link policy also sees links
    // that target a new window. It is placed in no view: a local link opened that way shows
    // nothing, a chat link goes to the system's browser.
    QWebEnginePage* createWindow(WebWindowType type) override;

    // Chat and support links go to the system's browser and are refused here; everything else
    // is Qt's default decision.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

}  // namespace marloft::qt_app
