// The page's file chooser ("Escolher arquivo…" and <input type="file">): an open dialog with a
// Portuguese title and filter, the system's own where the platform has one, opening in the
// folder the same kind of file last came from. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include "qt_app/recent_folders.h"

class QWidget;

namespace marloft::qt_app {

// Audio when the page's accepted types name any audio ("audio/..."), else any other file.
FolderKind file_kind(const QStringList& accepted);

// The dialog's title for that kind, one file or several.
QString file_chooser_title(FolderKind kind, bool multiple);

// The filters from the page's accepted types (".mp3", "audio/mpeg", "audio/*"): one that takes
// all of them, named in Portuguese, then "Todos os arquivos (*)". Empty types, empty filters.
QStringList file_name_filters(const QStringList& accepted);

// Shows the dialog, modal to `parent`'s window, and waits: the chosen files, none on cancel. The
// folder they came from is remembered for the next choice of the same kind.
QStringList choose_files(QWidget* parent, bool multiple, const QStringList& accepted,
                         const RecentFolders& folders);

}  // namespace marloft::qt_app
