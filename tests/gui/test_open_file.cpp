// A file named on the command line (`marloft FILE`, as the menu's "Open with" starts it): the
// window hands it to its page, which takes it as if it had been dropped and can cut it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <QUrlQuery>
#include <QVariant>
#include <QWebEnginePage>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "qt_app/marloft_app.h"
#include "qt_app/qt_app.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "web_server/offered_files.h"

namespace marloft::qt_app {
namespace {

namespace fs = std::filesystem;
using marloft::testing::build_root;
using marloft::testing::evaluate;
using marloft::testing::page_until;
using marloft::testing::TempDir;
using marloft::testing::wait_until;

// Each row pairs an argument list with the path wanted back, and an empty path means there is
// nothing to open. The first element is the program's own name and is not taken as a file:
// {"marloft"} alone gives an empty path, as does an empty list.
TEST(FileFromArguments, TakesTheFirstArgumentThatIsNotAnOptionMadeAbsolute) {
    // Relative rows are expected under the directory the test runs in, so "sub/a.wav" must come
    // back as cwd / "sub/a.wav".
    const fs::path cwd = fs::current_path();
    struct Case {
        const char* what;
        QStringList arguments;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"no argument", {"marloft"}, {}},
        {"no arguments at all", {}, {}},
        {"an absolute path", {"marloft", "/música/a b.mp3"}, "/música/a b.mp3"},
        {"a relative path", {"marloft", "sub/a.wav"}, cwd / "sub/a.wav"},
        {"options are passed over", {"marloft", "--disable-gpu", "-x", "a.wav"}, cwd / "a.wav"},
        {"only options", {"marloft", "--disable-gpu"}, {}},
        {"the first of several files", {"marloft", "/a.wav", "/b.wav"}, "/a.wav"},
        {"an empty argument is passed over", {"marloft", "", "/b.wav"}, "/b.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_from_arguments(c.arguments), c.expected) << c.what;
}

// The name carries a space, "+", "&", "#" and accented letters, each of which would be changed or
// misread in a fragment if it were not escaped.
TEST(PageUrlOpening, NamesTheTokenAndTheFilesOwnNameInTheFragment) {
    const fs::path file = "/pasta/fala + teste & ção #1.wav";
    const QUrl url = page_url_opening(4321, file);
    // Ahead of the fragment stands only the local address with the given port. No server runs
    // here: 4321 just has to show up in the text.
    EXPECT_EQ(url.toString(QUrl::RemoveFragment), QStringLiteral("http://127.0.0.1:4321"));
    // Read as the page reads it: form decoding, where a bare "+" would be a space.
    QString fragment = url.fragment(QUrl::FullyEncoded);
    EXPECT_FALSE(fragment.contains(QLatin1Char('+'))) << fragment.toStdString();
    // QUrlQuery splits at "&", so an unescaped one in the name would end "nome" after "fala +
    // teste ".
    const QUrlQuery query(fragment);
    const QString token = query.queryItemValue(QStringLiteral("arquivo"));
    EXPECT_EQ(token.size(), 32);
    // The token leads back to the whole path inside this process, while "nome" holds just the last
    // component; the folder /pasta is not in "nome".
    EXPECT_EQ(web_server::offered_file(token.toStdString()), file);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("nome"), QUrl::FullyDecoded),
              QStringLiteral("fala + teste & ção #1.wav"));
}

WindowSetup setup_opening(const TempDir& dir, const fs::path& file) {
    WindowSetup setup;
    // Port 0 lets the system pick a free port, so a test does not depend on a fixed one being
    // available.
    setup.server.port = 0;
    setup.server.root = build_root() / "app";
    setup.application_dir = dir.path();
    setup.open_file = file;
    return setup;
}

TEST(OpenFile, ThePageTakesTheFileAsIfDroppedAndCutsIt) {
    TempDir dir;
    const fs::path file = dir / "fala + teste & ção #1.wav";
    // 3.5 s of sound: cut in blocks of one second, four clips.
    testing::make_audio_file(file, {{1500, true}, {500, false}, {1500, true}});

    // Declared after dir, so the window is destroyed first, while its folder still exists.
    MarloftApp window(setup_opening(dir, file));
    window.show();
    QWebEnginePage* page = window.browser->page();
    // The page takes the file some time after show(), so the name is polled; if it never appears,
    // the failure prints what the element held instead.
    ASSERT_TRUE(page_until(page, QStringLiteral("document.getElementById('cut-file-name')."
                                                "textContent === 'fala + teste & ção #1.wav'")))
        << evaluate(page, QStringLiteral("document.getElementById('cut-file-name').textContent"))
               .toString()
               .toStdString();
    // The token is not left in the address for a reload to repeat.
    EXPECT_EQ(evaluate(page, QStringLiteral("location.hash")).toString(), QString());

    // Mode and length are set before the click on submit, since the cut has to start with both in
    // place.
    evaluate(page, QStringLiteral("document.querySelector('input[name=mode][value=fixed]').click();"
                                  "document.getElementById('cut-fixed').value = '1';"
                                  "document.getElementById('cut-submit').click();"));
    ASSERT_TRUE(page_until(page, QStringLiteral("document.querySelectorAll('.clip').length > 0")));
    // 3.5 s in blocks of 1 s gives three full clips and a last one of 0.5 s.
    EXPECT_EQ(evaluate(page, QStringLiteral("document.querySelectorAll('.clip').length")).toInt(),
              4);
}

// sumiu.mp3 is never created, so the window is handed a path inside an existing folder that leads
// to no file.
TEST(OpenFile, AFileThatIsGoneIsReportedOnThePage) {
    TempDir dir;
    MarloftApp window(setup_opening(dir, dir / "sumiu.mp3"));
    window.show();
    QWebEnginePage* page = window.browser->page();
    // Any banner may carry the message, so others on the page do not disturb the check.
    EXPECT_TRUE(page_until(
        page, QStringLiteral(
                  "[...document.querySelectorAll('.banner')].some((b) => b.textContent.includes("
                  "'Não foi possível abrir \"sumiu.mp3\": o arquivo não foi encontrado.'))")));
    // Read once the banner is up, when the page has already dealt with the missing file: the drop
    // area must still count as empty.
    EXPECT_EQ(evaluate(page, QStringLiteral("document.getElementById('cut-drop').dataset.empty"))
                  .toString(),
              QStringLiteral("true"));
}

}  // namespace
}  // namespace marloft::qt_app
