// The page's file chooser. See file_chooser.h.
#include "qt_app/file_chooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include "qt_app/path_text.h"
#include "web_server/chosen_files.h"

namespace marloft::qt_app {
namespace {

bool mentions(const QStringList& accepted, QLatin1String prefix) {
    for (const QString& type : accepted)
        if (type.trimmed().startsWith(prefix, Qt::CaseInsensitive)) return true;
    return false;
}

// The file-name patterns of one accepted type, as the browser reads them: a suffix stands for
// itself, a MIME type for its patterns, "audio/*" for those of every audio type.
QStringList patterns_of(const QString& type, const QMimeDatabase& mime) {
    if (type.startsWith(QLatin1Char('.'))) return {QLatin1Char('*') + type};
    if (type.endsWith(QLatin1String("/*"))) {
        const QString prefix = type.chopped(1);
        QStringList patterns;
        for (const QMimeType& m : mime.allMimeTypes())
            if (m.name().startsWith(prefix)) patterns += m.globPatterns();
        return patterns;
    }
    return mime.mimeTypeForName(type).globPatterns();
}

}  // namespace

FolderKind file_kind(const QStringList& accepted) {
    return mentions(accepted, QLatin1String("audio/")) ? FolderKind::audio : FolderKind::file;
}

QString file_chooser_title(FolderKind kind, bool multiple) {
    if (kind == FolderKind::audio)
        return multiple ? QStringLiteral("Escolher arquivos de áudio")
                        : QStringLiteral("Escolher arquivo de áudio");
    return multiple ? QStringLiteral("Escolher arquivos") : QStringLiteral("Escolher arquivo");
}

QStringList file_name_filters(const QStringList& accepted) {
    const QMimeDatabase mime;
    QStringList patterns;
    for (const QString& item : accepted) {
        const QString type = item.trimmed().toLower();
        if (!type.isEmpty()) patterns += patterns_of(type, mime);
    }
    patterns.removeDuplicates();
    if (patterns.isEmpty()) return {};
    QString name = QStringLiteral("Arquivos aceitos");
    if (mentions(accepted, QLatin1String("audio/")))
        name = mentions(accepted, QLatin1String("video/"))
                   ? QStringLiteral("Arquivos de áudio e vídeo")
                   : QStringLiteral("Arquivos de áudio");
    return {name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
            QStringLiteral("Todos os arquivos (*)")};
}

QStringList choose_files(QWidget* parent, bool multiple, const QStringList& accepted,
                         const RecentFolders& folders) {
    const FolderKind kind = file_kind(accepted);
    QFileDialog dialog(parent, file_chooser_title(kind, multiple), folders.start_folder(kind));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // The patterns of every audio type run to hundreds of characters; the name says enough.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = file_name_filters(accepted);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty()) folders.remember(kind, QFileInfo(chosen.first()).absolutePath());
    // The page gets the files without their paths; the service keeps them for its projects.
    for (const QString& file : chosen) web_server::note_chosen_file(from_qstring(file));
    return chosen;
}

}  // namespace marloft::qt_app
