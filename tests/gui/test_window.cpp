// The main window: its shape, its icon, the service it starts and the page it shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QVariant>
#include <QWebEnginePage>
#include <atomic>
#include <memory>

#include "gui/gui_support.h"
#include "qt_app/marloft_app.h"
#include "qt_app/page.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace marloft::qt_app {
namespace {

using marloft::testing::build_root;
using marloft::testing::TempDir;
using marloft::testing::wait_until;

// A window serving the build tree's page on a free port, looking for its icon in `app_dir`.
WindowSetup setup_for_test(const std::filesystem::path& app_dir) {
    WindowSetup setup;
    setup.server.port = 0;
    setup.server.root = build_root() / "app";
    setup.application_dir = app_dir;
    return setup;
}

// Load results of a page, as they arrive.
struct LoadLog {
    explicit LoadLog(QWebEnginePage* page) {
        QObject::connect(page, &QWebEnginePage::loadFinished,
                         [this](bool ok) { results.push_back(ok); });
    }
    std::vector<bool> results;
};

TEST(Window, HasItsTitleSizesStyleAndAViewWithAPageOfOurs) {
    TempDir dir;
    MarloftApp window(setup_for_test(dir.path()));
    EXPECT_EQ(window.parent(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Marloft"));
    EXPECT_EQ(window.size(), QSize(1120, 760));
    EXPECT_EQ(window.minimumSize(), QSize(980, 640));
    EXPECT_EQ(window.styleSheet(), QStringLiteral("QMainWindow{background:#0a0f1e;}"));
    ASSERT_NE(window.browser, nullptr);
    EXPECT_EQ(window.centralWidget(), window.browser);
    EXPECT_EQ(window.browser->parent(), &window);
    auto* page = qobject_cast<Page*>(window.browser->page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parent(), window.browser);
}

TEST(Window, TakesIconPngFromTheApplicationFolderOnlyWhenPresent) {
    struct Case {
        const char* name;
        bool icon_present;
    };
    for (const Case c : {Case{"present", true}, Case{"absent", false}}) {
        TempDir dir;
        if (c.icon_present) {
            QImage image(32, 32, QImage::Format_RGB32);
            image.fill(QColor(0x12, 0x34, 0x56));
            ASSERT_TRUE(image.save(QString::fromStdString((dir / "icon.png").string())));
        }
        MarloftApp window(setup_for_test(dir.path()));
        if (c.icon_present) {
            const QImage shown = window.windowIcon().pixmap(32, 32).toImage();
            ASSERT_FALSE(shown.isNull()) << c.name;
            EXPECT_EQ(shown.pixelColor(16, 16), QColor(0x12, 0x34, 0x56)) << c.name;
        } else {
            EXPECT_TRUE(window.windowIcon().isNull()) << c.name;
        }
    }
}

// A TCP port bound on loopback but not listening: the service cannot bind it, and a browser that
// tries it is refused at once.
class TakenPort {
  public:
    TakenPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        socklen_t len = sizeof addr;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~TakenPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(Window, ListensOnAFreePortWhenItsOwnIsTakenAndLoadsOnlyThatOne) {
    TakenPort taken;
    ASSERT_NE(taken.port(), 0);
    TempDir dir;
    auto setup = setup_for_test(dir.path());
    setup.server.port = taken.port();
    auto port = std::make_shared<std::atomic<int>>(0);
    setup.server.on_listening = [port](int p) { *port = p; };

    MarloftApp window(std::move(setup));
    LoadLog loads(window.browser->page());
    window.show();

    ASSERT_TRUE(wait_until([&] { return !loads.results.empty(); }));
    EXPECT_TRUE(loads.results.front());
    ASSERT_NE(port->load(), 0);
    EXPECT_NE(port->load(), taken.port());
    EXPECT_EQ(window.browser->page()->requestedUrl(), QUrl(local_url(*port) + "/"));
}

TEST(Window, SaysSoWhenItsServiceCannotStartAndLoadsNoAddress) {
    TempDir dir;
    auto setup = setup_for_test(dir.path());
    setup.server.port = -1;  // refused by the service before it binds anything
    MarloftApp window(std::move(setup));
    LoadLog loads(window.browser->page());
    window.show();

    ASSERT_TRUE(wait_until([&] { return !loads.results.empty(); }));
    EXPECT_NE(window.browser->page()->requestedUrl().scheme(), QStringLiteral("http"));
    QString text;
    EXPECT_TRUE(wait_until([&] {
        window.browser->page()->toPlainText([&text](const QString& t) { text = t; });
        return text.contains(QStringLiteral("O serviço local do Marloft não iniciou."));
    })) << text.toStdString();
    EXPECT_TRUE(window.isVisible());
}

// Runs `script`, which must end by setting window.__result, and returns that value.
QVariant page_result(QWebEnginePage* page, const QString& script) {
    page->runJavaScript(QStringLiteral("window.__result = undefined;") + script);
    // Shared with the callbacks: polls still queued when the wait ends answer after this
    // function has returned, and must neither write into its stack nor into the next call's.
    auto result = std::make_shared<QVariant>();
    wait_until([&] {
        page->runJavaScript(QStringLiteral("window.__result"),
                            [result](const QVariant& v) { *result = v; });
        return result->isValid() && !result->isNull();
    });
    return *result;
}

TEST(Window, ThePageReachesItsServiceWithAKeyThatOnlyTheWindowHolds) {
    TempDir dir;
    auto setup = setup_for_test(dir.path());
    auto port = std::make_shared<std::atomic<int>>(0);
    setup.server.on_listening = [port](int p) { *port = p; };
    MarloftApp window(std::move(setup));
    LoadLog loads(window.browser->page());
    window.show();
    ASSERT_TRUE(wait_until([&] { return !loads.results.empty(); }));
    ASSERT_TRUE(loads.results.front());
    QWebEnginePage* page = window.browser->page();

    // Its requests reach the key-guarded routes.
    EXPECT_EQ(page_result(page, QStringLiteral("fetch('/api/erros_srv', {cache: 'no-store'})"
                                               ".then(r => { window.__result = r.status; });"))
                  .toInt(),
              200);
    // The page itself holds no key: none in its storage, its cookies or its address.
    EXPECT_EQ(page_result(page, QStringLiteral("window.__result = JSON.stringify(["
                                               "sessionStorage.length, document.cookie, "
                                               "location.hash]);"))
                  .toString(),
              QStringLiteral("[0,\"\",\"\"]"));
    // Another program on this machine, without the key, is refused.
    const testing::HttpClient outsider(port->load(), std::chrono::seconds(5), "");
    EXPECT_EQ(outsider.get("/api/erros_srv").status, 403);
    EXPECT_EQ(outsider.get("/").status, 200);
}

// True when the image has at least two different colours.
bool has_content(const QImage& image) {
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

// The <title> of the page the service serves, read from the build tree.
QString served_title() {
    const auto html = QString::fromStdString(
        marloft::testing::read_file(build_root() / "app" / "www" / "index.html"));
    const auto match = QRegularExpression(QStringLiteral("<title>([^<]*)</title>")).match(html);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

TEST(Window, ShowsThePageOfTheRealService) {
    TempDir dir;
    auto setup = setup_for_test(dir.path());
    auto port = std::make_shared<std::atomic<int>>(0);
    setup.server.on_listening = [port](int p) { *port = p; };

    MarloftApp window(std::move(setup));
    LoadLog loads(window.browser->page());
    window.show();

    ASSERT_TRUE(wait_until([&] { return !loads.results.empty(); }));
    ASSERT_TRUE(loads.results.front());
    ASSERT_NE(port->load(), 0);
    EXPECT_EQ(window.browser->url(), QUrl(local_url(*port) + "/"));
    const QString title = served_title();
    if (!title.isEmpty()) {
        EXPECT_TRUE(wait_until([&] { return window.browser->title() == title; }))
            << window.browser->title().toStdString();
    }
    // Drawn, not only loaded: the view shows more than one flat colour.
    QImage shot;
    EXPECT_TRUE(wait_until([&] {
        shot = window.browser->grab().toImage();
        return has_content(shot);
    })) << "the view stayed one flat colour";
}

}  // namespace
}  // namespace marloft::qt_app
