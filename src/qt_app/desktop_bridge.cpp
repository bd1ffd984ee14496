// The desktop services lent to the local service. See desktop_bridge.h.
#include "qt_app/desktop_bridge.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <exception>
#include <utility>

#include "qt_app/path_text.h"

namespace marloft::qt_app {
namespace {

// Runs `work` on the GUI thread and waits for it. False when there is no application object to
// run it, which is how a request learns that no desktop is available.
template <typename Work>
bool on_gui_thread(Work&& work) {
    // A QApplication, not only a QCoreApplication: widgets need one.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return false;
    // Blocking on our own thread would wait for ourselves forever.
    if (QThread::currentThread() == app->thread()) {
        work();
        return true;
    }
    return QMetaObject::invokeMethod(app, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}

// GUI thread only. The dialog is owned by a hidden window that stays on top, so that it opens in
// front of the main window; it is modal to that owner alone, so the main window stays usable
// while the request waits.
std::optional<std::string> show_folder_dialog(const RecentFolders& folders) {
    QWidget owner(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    QFileDialog dialog(&owner, QString::fromUtf8(FOLDER_DIALOG_TITLE),
                       folders.start_folder(FolderKind::export_folder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setWindowModality(Qt::WindowModal);
    // The owner is never shown, so it has no native window for the dialog to be transient for;
    // the dialog asks to stay on top itself.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (dialog.exec() != QDialog::Accepted) return std::string();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::string();
    folders.remember(FolderKind::export_folder, chosen.first());
    return chosen.first().toStdString();
}

// GUI thread only; owned and placed as the folder dialog is.
std::optional<std::string> show_project_dialog(bool save, const std::string& suggested_name,
                                               const RecentFolders& folders) {
    QWidget owner(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    QFileDialog dialog(&owner, QString::fromUtf8(save ? SAVE_PROJECT_TITLE : OPEN_PROJECT_TITLE),
                       folders.start_folder(FolderKind::project));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Projetos do Marloft (*.marloft)"),
                           QStringLiteral("Todos os arquivos (*)")});
    dialog.setDefaultSuffix(QStringLiteral("marloft"));
    if (save && !suggested_name.empty()) dialog.selectFile(QString::fromStdString(suggested_name));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (dialog.exec() != QDialog::Accepted) return std::string();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::string();
    folders.remember(FolderKind::project, QFileInfo(chosen.first()).absolutePath());
    return chosen.first().toStdString();
}

}  // namespace

std::optional<std::string> choose_project_file(bool save, const std::string& suggested_name,
                                               const RecentFolders& folders) {
    std::optional<std::string> result;
    const bool ran = on_gui_thread([&] {
        try {
            result = show_project_dialog(save, suggested_name, folders);
        } catch (const std::exception&) {
            result.reset();
        }
    });
    if (!ran) return std::nullopt;
    return result;
}

std::optional<std::string> choose_folder(const RecentFolders& folders) {
    std::optional<std::string> result;
    const bool ran = on_gui_thread([&result, &folders] {
        try {
            result = show_folder_dialog(folders);
        } catch (const std::exception&) {
            result.reset();
        }
    });
    if (!ran) return std::nullopt;
    return result;
}

bool open_folder(const std::filesystem::path& folder) {
    bool opened = false;
    const QUrl url = QUrl::fromLocalFile(to_qstring(folder));
    // QDesktopServices belongs to the GUI thread; the opener it starts is not waited for.
    const bool ran = on_gui_thread([&opened, &url] { opened = QDesktopServices::openUrl(url); });
    return ran && opened;
}

web_server::ShellCallbacks desktop_callbacks(RecentFolders folders) {
    return web_server::ShellCallbacks{.choose_folder = [folders] { return choose_folder(folders); },
                                      .open_folder = open_folder,
                                      .choose_project_file =
                                          [folders](bool save, const std::string& suggested_name) {
                                              return choose_project_file(save, suggested_name,
                                                                         folders);
                                          }};
}

}  // namespace marloft::qt_app
