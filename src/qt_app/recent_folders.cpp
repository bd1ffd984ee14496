// The folders the choosers open in. See recent_folders.h.
#include "qt_app/recent_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <utility>

namespace marloft::qt_app {
namespace {

QString key(FolderKind kind) {
    switch (kind) {
        case FolderKind::audio:
            return QStringLiteral("recent_folders/audio");
        case FolderKind::file:
            return QStringLiteral("recent_folders/file");
        case FolderKind::export_folder:
            return QStringLiteral("recent_folders/export");
        case FolderKind::project:
            return QStringLiteral("recent_folders/project");
    }
    return QString();
}

bool is_folder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

}  // namespace

RecentFolders::RecentFolders()
    : settings_file_(QSettings(QSettings::IniFormat, QSettings::UserScope,
                               QStringLiteral("Marloft"), QStringLiteral("Marloft"))
                         .fileName()) {}

RecentFolders::RecentFolders(QString settings_file) : settings_file_(std::move(settings_file)) {}

QString RecentFolders::start_folder(FolderKind kind) const {
    const QString last =
        QSettings(settings_file_, QSettings::IniFormat).value(key(kind)).toString();
    // A folder since removed, or on a drive no longer there, would open the dialog somewhere
    // arbitrary: the next place in line is better.
    if (is_folder(last)) return QDir::cleanPath(last);
    // Linux reports ~/Music even where the user never had one.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (is_folder(music)) return music;
    return QDir::homePath();
}

void RecentFolders::remember(FolderKind kind, const QString& folder) const {
    if (folder.isEmpty()) return;
    QSettings settings(settings_file_, QSettings::IniFormat);
    settings.setValue(key(kind), QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    // Written now rather than when the program ends: a run that is killed keeps it too.
    settings.sync();
}

}  // namespace marloft::qt_app
