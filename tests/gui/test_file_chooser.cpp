// The page's file chooser: its filters, its language, and the folder it opens in, in the real
// window clicked as a user clicks it.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "gui/gui_support.h"
#include "qt_app/file_chooser.h"
#include "qt_app/marloft_app.h"
#include "qt_app/path_text.h"
#include "support/audio_fixtures.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace marloft::qt_app {
namespace {

namespace fs = std::filesystem;
using marloft::testing::build_root;
using marloft::testing::button_texts;
using marloft::testing::DialogAnswerer;
using marloft::testing::file_dialog_labels;
using marloft::testing::ScopedEnv;
using marloft::testing::TempDir;
using marloft::testing::wait_until;

TEST(FileNameFilters, TakeEveryAcceptedTypeInOneFilterThenAllFiles) {
    struct Case {
        const char* what;
        QStringList accepted;
        FolderKind kind;
        QString name;                 // the first filter's name
        QStringList patterns;         // some of its patterns
        QStringList absent_patterns;  // patterns it must not have
    };
    const std::vector<Case> cases = {
        {"suffixes, any case",
         {".mp3", " .WAV"},
         FolderKind::file,
         "Arquivos aceitos",
         {"*.mp3", "*.wav"},
         {"*.flac"}},
        {"a MIME type",
         {"audio/flac"},
         FolderKind::audio,
         "Arquivos de áudio",
         {"*.flac"},
         {"*.mp3"}},
        {"every audio type",
         {"audio/*"},
         FolderKind::audio,
         "Arquivos de áudio",
         {"*.mp3", "*.flac", "*.wav", "*.ogg"},
         {"*.mp4"}},
        {"the page's list",
         {"audio/*", "video/*", ".mp3", ".mkv"},
         FolderKind::audio,
         "Arquivos de áudio e vídeo",
         {"*.mp3", "*.mp4", "*.mkv", "*.webm"},
         {"*.json"}},
        {"another kind of file",
         {".json"},
         FolderKind::file,
         "Arquivos aceitos",
         {"*.json"},
         {"*.mp3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_kind(c.accepted), c.kind) << c.what;
        const QStringList filters = file_name_filters(c.accepted);
        ASSERT_EQ(filters.size(), 2) << c.what;
        EXPECT_EQ(filters[1], QStringLiteral("Todos os arquivos (*)")) << c.what;
        const QString& first = filters[0];
        ASSERT_TRUE(first.startsWith(c.name + QStringLiteral(" (")))
            << c.what << ": " << first.toStdString();
        ASSERT_TRUE(first.endsWith(QLatin1Char(')'))) << c.what;
        const QStringList patterns =
            first.mid(c.name.size() + 2).chopped(1).split(QLatin1Char(' '));
        for (const QString& p : c.patterns)
            EXPECT_TRUE(patterns.contains(p)) << c.what << ": " << p.toStdString();
        for (const QString& p : c.absent_patterns)
            EXPECT_FALSE(patterns.contains(p)) << c.what << ": " << p.toStdString();
        // A suffix named twice (".mp3" and audio/mpeg's own) is listed once.
        EXPECT_EQ(patterns.count(QStringLiteral("*.mp3")), c.patterns.contains("*.mp3") ? 1 : 0)
            << c.what;
    }
    EXPECT_TRUE(file_name_filters({}).isEmpty());
}

// The result of a script in the page, once it has come back.
QVariant evaluate(QWebEnginePage* page, const QString& script) {
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& v) { *result = v; });
    wait_until([&] { return result->has_value(); }, std::chrono::seconds(10));
    return result->value_or(QVariant());
}

// What the chooser showed when it opened.
struct Seen {
    QString title;
    QString folder;
    QStringList buttons;
    QStringList labels;
};

// Opens the real page's chooser with a mouse click on its "Escolher arquivo…" button, as a user
// does (a script's click opens no chooser: the browser wants a user's gesture), and lets
// `answer` play the user once it shows.
std::optional<Seen> click_the_chooser(MarloftApp& window,
                                      const std::function<void(QFileDialog*)>& answer) {
    QWebEnginePage* page = window.browser->page();
    // The button's centre once the page has loaded and its layout has stopped moving (its fonts
    // and panels settle after the load).
    const QString centre_script = QStringLiteral(
        "(() => { const b = document.querySelector('label[for=cut-file]');"
        " if (document.readyState !== 'complete' || !b) return '';"
        " b.scrollIntoView({block: 'center'}); const r = b.getBoundingClientRect();"
        " return r.width ? `${Math.round(r.x + r.width / 2)},${Math.round(r.y + r.height / 2)}`"
        " : ''; })()");
    QString centre, before;
    if (!wait_until([&] {
            before = centre;
            centre = evaluate(page, centre_script).toString();
            return !centre.isEmpty() && centre == before;
        }))
        return std::nullopt;
    const QStringList xy = centre.split(QLatin1Char(','));
    const QPoint point(xy[0].toInt(), xy[1].toInt());

    std::optional<Seen> seen;
    DialogAnswerer<QFileDialog> user([&](QFileDialog* dialog) {
        seen = Seen{dialog->windowTitle(), dialog->directory().absolutePath(), button_texts(dialog),
                    file_dialog_labels(dialog)};
        seen->buttons.sort();
        answer(dialog);
    });
    // A click that comes before the view takes input is lost; the next one is not.
    for (int attempt = 0; attempt < 5 && !user.answered(); ++attempt) {
        QTest::mouseClick(window.browser->focusProxy(), Qt::LeftButton, Qt::NoModifier, point);
        wait_until([&] { return user.answered(); }, std::chrono::seconds(2));
    }
    return seen;
}

TEST(FileChooser, SpeaksPortugueseAndOpensInTheLastAudioFolderAlsoInANewRun) {
    TempDir dir;
    const fs::path home = dir / "casa";
    const fs::path recordings = dir / "Gravações de aula";
    fs::create_directories(home / "Music");
    fs::create_directory(recordings);
    const fs::path file = recordings / "fala 1.wav";
    testing::write_wav(file, testing::make_pcm({{300, true}}));
    // The fallback is read from these, never from the real user's folders.
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").string());

    WindowSetup setup;
    setup.server.port = 0;
    setup.server.root = build_root() / "app";
    setup.application_dir = dir.path();
    setup.folders = RecentFolders(to_qstring(dir / "Marloft.ini"));

    {
        MarloftApp window(setup);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const auto seen = click_the_chooser(window, [&](QFileDialog* dialog) {
            dialog->setDirectory(to_qstring(recordings));
            dialog->selectFile(to_qstring(file));
            static_cast<QDialog*>(dialog)->accept();  // public there, protected here
        });
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->title, QStringLiteral("Escolher arquivos de áudio"));
        EXPECT_EQ(seen->buttons, (QStringList{"Abrir", "Cancelar"}));
        EXPECT_EQ(seen->labels,
                  (QStringList{"Procurar em:", "Nome do arquivo:", "Arquivos do tipo:"}));
        // No folder used yet: the Music folder, never the working folder.
        EXPECT_EQ(seen->folder, to_qstring(home / "Music"));
        // The page took the file.
        EXPECT_TRUE(wait_until([&] {
            return evaluate(window.browser->page(),
                            QStringLiteral("document.getElementById('cut-file-name').textContent"))
                       .toString() == QStringLiteral("fala 1.wav");
        }));
    }

    // A new window with a new memory of the same file, as the next run has.
    setup.folders = RecentFolders(to_qstring(dir / "Marloft.ini"));
    MarloftApp window(setup);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto seen = click_the_chooser(window, [](QFileDialog* dialog) { dialog->reject(); });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->folder, to_qstring(recordings));
    // The export folder's memory is apart.
    EXPECT_EQ(setup.folders.start_folder(FolderKind::export_folder), to_qstring(home / "Music"));
}

}  // namespace
}  // namespace marloft::qt_app
