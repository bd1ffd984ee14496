// Where each chooser opens: the folder last chosen for that kind of choice, kept in the user's
// settings file so that it outlasts the run; else the user's Music folder; else the home folder.
// A small value naming the settings file; every call opens the file anew, so the folder one
// window remembers is the one the next run starts in. Any thread (QSettings is reentrant and
// each call has its own); the program calls it on the GUI thread, where its dialogs live.
#pragma once

#include <QString>

namespace marloft::qt_app {

// The kinds of choice that remember their folders apart: audio comes from one place and
// exports go to another.
enum class FolderKind {
    audio,          // the page's audio (and video) files
    file,           // any other file the page asks for
    export_folder,  // the folder an export or a subtitle file is written to
    project,        // where project files are saved and opened
};

class RecentFolders {
  public:
    // The user's own settings file: Marloft/Marloft.ini under the per-user configuration folder
    // ($XDG_CONFIG_HOME, else ~/.config; on Windows the roaming application data folder).
    RecentFolders();
    // Another settings file, for tests.
    explicit RecentFolders(QString settings_file);

    const QString& settings_file() const { return settings_file_; }

    // The folder to open for `kind`: the one remembered, while it is still a folder; else the
    // Music folder when it exists; else home.
    QString start_folder(FolderKind kind) const;

    // Keeps `folder` for the next choice of `kind`, in this run and the next. A settings file
    // that cannot be written loses the memory and nothing else.
    void remember(FolderKind kind, const QString& folder) const;

  private:
    QString settings_file_;
};

}  // namespace marloft::qt_app
