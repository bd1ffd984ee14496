// Qt's own texts (the buttons, labels and messages of its dialogs) in Brazilian Portuguese, the
// language of everything else the program shows, whatever the system's language. GUI thread,
// once, after the application object exists and before any dialog is made.
#pragma once

#include <filesystem>

class QCoreApplication;

namespace marloft::qt_app {

// The catalogue Qt's dialogs are translated from, without its ".qm".
inline constexpr const char* QT_TRANSLATION_NAME = "qtbase_pt_BR";

// Installs the catalogue into `app`, which owns it from then on. It is looked for in Qt's own
// translations folder (where Debian's qt6-translations-l10n puts it), then in the application
// folder and its "translations" folder, where the Windows build lays it beside the program.
// False when none could be loaded: Qt's dialogs then stay in English, and nothing else changes.
bool install_qt_translations(QCoreApplication& app, const std::filesystem::path& application_dir);

}  // namespace marloft::qt_app
