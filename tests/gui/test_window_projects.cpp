// Projects in the window: a recent project opens its recording from the path saved with it,
// with no file dialog; a save that
// fails makes closing ask, and the question's "Salvar projeto como…" writes the project through the
// window's own save dialog, after which closing asks no more. Each test keeps its projects in a
// data folder of its own (APPDATA).
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "gui/gui_support.h"
#include "qt_app/desktop_bridge.h"
#include "qt_app/marloft_app.h"
#include "qt_app/path_text.h"
#include "support/audio_fixtures.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/utf8_path.h"
#include "web_server/server.h"

namespace marloft::qt_app {
namespace {

namespace fs = std::filesystem;
using marloft::testing::build_root;
using marloft::testing::button_texts;
using marloft::testing::DialogAnswerer;
using marloft::testing::evaluate;
using marloft::testing::page_until;
using marloft::testing::ScopedEnv;
using marloft::testing::settle;
using marloft::testing::TempDir;
using marloft::testing::wait_until;

// A folder for the test's data (APPDATA) and a recording in it: 3.5 s of sound, four clips of
// one second in the fixed mode.
struct Work {
    TempDir dir;
    fs::path appdata = dir / "appdata";
    ScopedEnv env{"APPDATA", util::path_utf8(appdata)};
    fs::path audio = dir / "Reunião de segunda.wav";
    fs::path projects = appdata / "Marloft" / "projetos";

    Work() {
        fs::create_directories(appdata);
        testing::make_audio_file(audio, {{1500, true}, {500, false}, {1500, true}});
    }
};

WindowSetup setup_for(const Work& work, const fs::path& open_file) {
    WindowSetup setup;
    setup.server.port = 0;
    setup.server.root = build_root() / "app";
    setup.application_dir = work.dir.path();
    setup.open_file = open_file;
    setup.folders = RecentFolders(to_qstring(work.dir / "Marloft.ini"));
    return setup;
}

const QString kClips = QStringLiteral("document.querySelectorAll('.clip').length");

// Cuts the file the window opened into blocks of one second and names the first clip.
void cut_and_name(QWebEnginePage* page, const QString& name) {
    ASSERT_TRUE(page_until(page, QStringLiteral("document.getElementById('cut-drop').dataset."
                                                "empty === 'false'")));
    evaluate(page, QStringLiteral("document.querySelector('input[name=mode][value=fixed]').click();"
                                  "document.getElementById('cut-fixed').value = '1';"
                                  "document.getElementById('cut-submit').click();"));
    ASSERT_TRUE(page_until(page, kClips + QStringLiteral(" === 4")));
    evaluate(page, QStringLiteral("const i = document.querySelector('.clip .clip-name');"
                                  "i.value = '%1';"
                                  "i.dispatchEvent(new Event('input', {bubbles: true}));")
                       .arg(name));
}

QString first_name(QWebEnginePage* page) {
    return evaluate(page, QStringLiteral("document.querySelector('.clip .clip-name')?.value ?? ''"))
        .toString();
}

TEST(WindowProjects, ARecentProjectOpensItsRecordingFromTheSavedPathWithNoDialog) {
    Work work;
    {
        MarloftApp window(setup_for(work, work.audio));
        window.show();
        QWebEnginePage* page = window.browser->page();
        cut_and_name(page, QStringLiteral("abertura"));
        // Saved with the path the window knows.
        ASSERT_TRUE(wait_until([&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(work.projects, ec)) {
                const std::string text = testing::read_file(e.path());
                if (text.find("abertura") != std::string::npos &&
                    text.find(util::path_utf8(fs::canonical(work.audio))) != std::string::npos)
                    return true;
            }
            return false;
        })) << "no project with the recording's path was saved";
    }

    MarloftApp window(setup_for(work, {}));
    window.show();
    QWebEnginePage* page = window.browser->page();
    DialogAnswerer<QFileDialog> no_dialog([](QFileDialog* d) { d->reject(); });
    ASSERT_TRUE(page_until(page, QStringLiteral("!document.getElementById('recent-projects')"
                                                ".hidden")));
    evaluate(page, QStringLiteral("document.querySelector('.recent-item').click()"));
    ASSERT_TRUE(page_until(page, QStringLiteral("/^Projeto restaurado/.test(document."
                                                "getElementById('edit-status').textContent)")))
        << evaluate(page, QStringLiteral("document.getElementById('banners').textContent"))
               .toString()
               .toStdString();
    EXPECT_EQ(evaluate(page, kClips).toInt(), 4);
    EXPECT_EQ(first_name(page), QStringLiteral("abertura"));
    EXPECT_EQ(evaluate(page, QStringLiteral("document.getElementById('cut-file-name').textContent"))
                  .toString(),
              to_qstring(work.audio.filename()));
    EXPECT_FALSE(no_dialog.answered()) << "a file dialog was shown";
}

TEST(WindowProjects, AFailedSaveMakesClosingAskAndSavingAsAFileEndsTheQuestion) {
    Work work;
    // What the service lends the window's page in the program: here its save dialog matters.
    web_server::set_shell_callbacks(
        desktop_callbacks(RecentFolders(to_qstring(work.dir / "d.ini"))));
    MarloftApp window(setup_for(work, work.audio));
    window.show();
    QWebEnginePage* page = window.browser->page();
    ASSERT_TRUE(page_until(page, QStringLiteral("document.getElementById('cut-drop').dataset."
                                                "empty === 'false'")));
    // A data folder that cannot be written: a file where the projects' folder should be.
    fs::create_directories(work.projects.parent_path());
    testing::write_file(work.projects, "não é uma pasta");
    cut_and_name(page, QStringLiteral("perdido"));
    ASSERT_TRUE(page_until(page, QStringLiteral("document.getElementById('banners').textContent"
                                                ".includes('O projeto não foi salvo')")));

    // The question, left with "Voltar": the window stays.
    QStringList buttons;
    QString text;
    {
        DialogAnswerer<QMessageBox> user([&](QMessageBox* box) {
            buttons = button_texts(box);
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("Voltar")) b->click();
        });
        window.close();
        ASSERT_TRUE(wait_until([&] { return user.answered(); }));
    }
    EXPECT_TRUE(text.contains(QStringLiteral("ainda não foram salvas"))) << text.toStdString();
    // In the order the platform's style lays them out.
    buttons.sort();
    EXPECT_EQ(buttons,
              (QStringList{QStringLiteral("Fechar assim mesmo"),
                           QStringLiteral("Salvar projeto como…"), QStringLiteral("Voltar")}));
    settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(window.isVisible());

    // "Salvar projeto como…", then the window's save dialog, opening with the recording's name.
    const fs::path chosen = work.dir / "cópia da reunião.marloft";
    QString offered;
    DialogAnswerer<QFileDialog> save_dialog([&](QFileDialog* dialog) {
        offered = dialog->selectedFiles().value(0);
        dialog->selectFile(to_qstring(chosen));
        static_cast<QDialog*>(dialog)->accept();
    });
    {
        DialogAnswerer<QMessageBox> user([](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("Salvar projeto como…")) b->click();
        });
        window.close();
        ASSERT_TRUE(wait_until([&] { return user.answered(); }));
        ASSERT_TRUE(wait_until([&] { return save_dialog.answered(); }));
    }
    EXPECT_TRUE(offered.endsWith(QStringLiteral("Reunião de segunda.marloft")))
        << offered.toStdString();
    ASSERT_TRUE(wait_until([&] { return fs::exists(chosen); }));
    EXPECT_NE(testing::read_file(chosen).find("\"perdido\""), std::string::npos);
    ASSERT_TRUE(page_until(page, QStringLiteral("window.marloftCanClose()")));

    // Now closing asks nothing.
    DialogAnswerer<QMessageBox> not_asked([](QMessageBox* box) { box->reject(); });
    window.close();
    EXPECT_TRUE(wait_until([&] { return !window.isVisible(); }));
    EXPECT_FALSE(not_asked.answered());
    web_server::set_shell_callbacks({});
}

}  // namespace
}  // namespace marloft::qt_app
