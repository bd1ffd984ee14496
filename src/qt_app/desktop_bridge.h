// The desktop services the window lends the local service: the folder chooser, the dialogs that
// save and open project files, and opening a folder in the file manager. Their callbacks are called
// on request threads; the widgets they need are made on the GUI thread, which the request thread
// waits for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "qt_app/recent_folders.h"
#include "web_server/server.h"

namespace marloft::qt_app {

inline constexpr const char* FOLDER_DIALOG_TITLE = "Escolher pasta de saída";
inline constexpr const char* SAVE_PROJECT_TITLE = "Salvar projeto como";
inline constexpr const char* OPEN_PROJECT_TITLE = "Abrir projeto";

// Shows the folder chooser in front of the main window, opening in the export folder that
// `folders` remembers, and waits for the user: the chosen path (UTF-8), which is remembered in
// turn, "" on cancel, nullopt when no dialog can be shown (no QApplication, or it failed).
// Any thread; from a thread other than the GUI thread it blocks until the dialog closes. The
// dialog runs a nested event loop on the GUI thread, so the window stays live meanwhile; two
// requests at once show two dialogs, and the first one's answer is delivered once the second
// has closed as well.
std::optional<std::string> choose_folder(const RecentFolders& folders);

// The same for a project file: a save dialog offering `suggested_name` (".marloft" added when
// the user types none), or an open dialog, each opening where the last project file was saved
// or opened. The chosen file (UTF-8), "" on cancel, nullopt when no dialog can be shown.
std::optional<std::string> choose_project_file(bool save, const std::string& suggested_name,
                                               const RecentFolders& folders);

// Hands the folder to the system's file manager without waiting for it; false when the
// hand-over failed. Any thread.
bool open_folder(const std::filesystem::path& folder);

// All of the above, for web_server::set_shell_callbacks.
web_server::ShellCallbacks desktop_callbacks(RecentFolders folders);

}  // namespace marloft::qt_app
