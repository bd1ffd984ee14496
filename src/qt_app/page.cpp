// The web page shown in the window. See page.h.
#include "qt_app/page.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QWebEngineView>
#include <utility>

#include "qt_app/file_chooser.h"
#include "qt_app/link_policy.h"

namespace marloft::qt_app {
namespace {

// The page's own words as plain text (never read as markup), with Qt's buttons, which the
// installed translation names in Portuguese.
bool ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
         QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromUtf8(PAGE_DIALOG_TITLE), text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

Page::Page(QObject* parent, RecentFolders folders)
    : QWebEnginePage(parent), folders_(std::move(folders)) {}

QWebEnginePage* Page::createWindow(WebWindowType /*type*/) {
    // Returning no page would drop the navigation before acceptNavigationRequest saw it.
    return new Page(this, folders_);
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (is_external_link(url)) {
        // Whether or not a browser took it, the view must not try to show the chat page.
        QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QStringList Page::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                              const QStringList& acceptedMimeTypes) {
    if (mode != FileSelectOpen && mode != FileSelectOpenMultiple)
        return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
    return choose_files(QWebEngineView::forPage(this), mode == FileSelectOpenMultiple,
                        acceptedMimeTypes, folders_);
}

void Page::javaScriptAlert(const QUrl& /*securityOrigin*/, const QString& msg) {
    ask(QWebEngineView::forPage(this), QMessageBox::Information, msg, QMessageBox::Ok);
}

bool Page::javaScriptConfirm(const QUrl& /*securityOrigin*/, const QString& msg) {
    return ask(QWebEngineView::forPage(this), QMessageBox::Question, msg,
               QMessageBox::Ok | QMessageBox::Cancel);
}

}  // namespace marloft::qt_app
