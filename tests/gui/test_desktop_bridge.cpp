// The folder chooser and folder opening lent to the local service, called from request threads;
// the chooser's language and the folder it opens in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "gui/gui_support.h"
#include "qt_app/desktop_bridge.h"
#include "qt_app/path_text.h"
#include "qt_app/recent_folders.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace marloft::qt_app {
namespace {

using marloft::testing::button_texts;
using marloft::testing::DialogAnswerer;
using marloft::testing::file_dialog_labels;
using marloft::testing::ScopedEnv;
using marloft::testing::TempDir;
using marloft::testing::UrlRecorder;
using marloft::testing::wait_until;

QFileDialog* visible_file_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Runs choose_folder on a request thread, as the service does, while `answer` plays the user.
std::optional<std::string> choose_from_request_thread(const RecentFolders& folders,
                                                      std::function<void(QFileDialog*)> answer,
                                                      bool& answered) {
    std::atomic<bool> done = false;
    std::optional<std::string> result;
    DialogAnswerer<QFileDialog> user([&](QFileDialog* dialog) {
        // The request waits for the user.
        EXPECT_FALSE(done);
        answer(dialog);
    });
    std::thread request([&] {
        result = choose_folder(folders);
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    request.join();
    answered = user.answered();
    return result;
}

void choose(QFileDialog* dialog, const std::filesystem::path& folder) {
    dialog->setDirectory(to_qstring(folder.parent_path()));
    dialog->selectFile(to_qstring(folder));
    static_cast<QDialog*>(dialog)->accept();  // public there, protected here
}

TEST(FolderChooser, ReturnsTheChosenFolderOrEmptyOnCancel) {
    struct Case {
        const char* name;
        bool accept;
    };
    for (const Case c : {Case{"chosen", true}, Case{"cancelled", false}}) {
        TempDir dir;
        // Spaces and accents must come back as the same UTF-8 path.
        const auto folder = dir / "Pasta de saída";
        std::filesystem::create_directory(folder);
        const RecentFolders folders(to_qstring(dir / "Marloft.ini"));

        bool answered = false;
        const auto result = choose_from_request_thread(
            folders,
            [&](QFileDialog* dialog) {
                EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Escolher pasta de saída"))
                    << c.name;
                EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint) << c.name;
                if (c.accept)
                    choose(dialog, folder);
                else
                    dialog->reject();
            },
            answered);
        EXPECT_TRUE(answered) << c.name;
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(*result, c.accept ? folder.string() : std::string()) << c.name;
        EXPECT_EQ(visible_file_dialog(), nullptr) << c.name;
    }
}

TEST(FolderChooser, SpeaksPortugueseAndOpensInTheLastFolderChosenAlsoInANewRun) {
    TempDir dir;
    const auto home = dir / "casa";
    const auto exports = dir / "Exportações";
    std::filesystem::create_directories(home / "Music");
    std::filesystem::create_directory(exports);
    // The fallback is read from these, never from the real user's folders.
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").string());
    const QString settings = to_qstring(dir / "Marloft.ini");

    // Before any choice: the Music folder.
    bool answered = false;
    QString opened_in;
    QStringList buttons, labels;
    choose_from_request_thread(
        RecentFolders(settings),
        [&](QFileDialog* dialog) {
            opened_in = dialog->directory().absolutePath();
            buttons = button_texts(dialog);
            labels = file_dialog_labels(dialog);
            choose(dialog, exports);
        },
        answered);
    ASSERT_TRUE(answered);
    EXPECT_EQ(opened_in, to_qstring(home / "Music"));
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancelar", "Escolher"}));
    EXPECT_EQ(labels, (QStringList{"Procurar em:", "Pasta:", "Arquivos do tipo:"}));

    // The next choice, in this run and in a new one (the memory read anew from its file), opens
    // where the last one ended; the audio chooser's memory is apart.
    for (const char* run : {"same run", "new run"}) {
        opened_in.clear();
        choose_from_request_thread(
            RecentFolders(settings),
            [&](QFileDialog* dialog) {
                opened_in = dialog->directory().absolutePath();
                dialog->reject();
            },
            answered);
        EXPECT_TRUE(answered) << run;
        EXPECT_EQ(opened_in, to_qstring(exports)) << run;
    }
    EXPECT_EQ(RecentFolders(settings).start_folder(FolderKind::audio), to_qstring(home / "Music"));
}

TEST(FolderOpening, HandsTheFolderToTheDesktopFromTheGuiThread) {
    UrlRecorder file_manager({QStringLiteral("file")});
    TempDir dir;
    const auto folder = dir / "Exportação #1";
    std::filesystem::create_directory(folder);

    std::atomic<bool> done = false;
    bool opened = false;
    std::thread request([&] {
        opened = open_folder(folder);
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    request.join();

    EXPECT_TRUE(opened);
    ASSERT_EQ(file_manager.urls().size(), 1);
    EXPECT_EQ(file_manager.urls().first().toLocalFile(), to_qstring(folder));
    EXPECT_EQ(file_manager.threads().first(), QApplication::instance()->thread());
}

}  // namespace
}  // namespace marloft::qt_app
