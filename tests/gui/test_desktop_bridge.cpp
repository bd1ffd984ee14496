// The folder chooser and folder opening lent to the local service, called from request threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "gui/gui_support.h"
#include "qt_app/desktop_bridge.h"
#include "qt_app/path_text.h"
#include "support/temp_dir.h"

namespace marloft::qt_app {
namespace {

using marloft::testing::TempDir;
using marloft::testing::UrlRecorder;
using marloft::testing::wait_until;

QFileDialog* visible_file_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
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

        std::atomic<bool> done = false;
        std::optional<std::string> result;
        // The dialog runs its own event loop on this thread, inside the wait below; it is
        // answered from a timer, which that loop runs.
        bool seen = false;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            QFileDialog* dialog = visible_file_dialog();
            if (!dialog) return;
            user.stop();
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Escolher pasta de saída")) << c.name;
            EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint) << c.name;
            // The request waits for the user.
            EXPECT_FALSE(done) << c.name;
            if (c.accept) {
                dialog->setDirectory(to_qstring(dir.path()));
                dialog->selectFile(to_qstring(folder));
                static_cast<QDialog*>(dialog)->accept();  // public there, protected here
            } else {
                dialog->reject();
            }
        });
        user.start();
        std::thread request([&] {
            result = choose_folder();
            done = true;
        });
        EXPECT_TRUE(wait_until([&] { return done.load(); })) << c.name;
        request.join();
        EXPECT_TRUE(seen) << c.name;
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(*result, c.accept ? folder.string() : std::string()) << c.name;
        EXPECT_EQ(visible_file_dialog(), nullptr) << c.name;
    }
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
