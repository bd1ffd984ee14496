// The web page shown in the window. See page.h.
#include "qt_app/page.h"

#include <QDesktopServices>

#include "qt_app/link_policy.h"

namespace marloft::qt_app {

Page::Page(QObject* parent) : QWebEnginePage(parent) {}

QWebEnginePage* Page::createWindow(WebWindowType /*type*/) {
    // Returning no page would drop the navigation before acceptNavigationRequest saw it.
    return new Page(this);
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (is_external_link(url)) {
        // Whether or not a browser took it, the view must not try to show the chat page.
        QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

}  // namespace marloft::qt_app
