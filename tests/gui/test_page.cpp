// The page in a real web view: chat links go to the system's browser whether they open in place
// or in a new window, and nothing else leaves the view; the page's alert and confirm ask in
// Portuguese under the program's name.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QWebEngineView>
#include <memory>
#include <optional>
#include <ostream>

#include "gui/gui_support.h"
#include "qt_app/page.h"

namespace marloft::qt_app {
namespace {

using marloft::testing::button_texts;
using marloft::testing::DialogAnswerer;
using marloft::testing::settle;
using marloft::testing::UrlRecorder;
using marloft::testing::wait_until;

// Nothing listens on port 1: a navigation that escapes the policy fails fast and offline.
const QUrl kBase(QStringLiteral("http://127.0.0.1:1/"));

class PageInView : public ::testing::Test {
  protected:
    void SetUp() override {
        view_ = std::make_unique<QWebEngineView>();
        page_ = new Page(view_.get());
        view_->setPage(page_);
        bool finished = false, ok = false;
        QObject::connect(page_, &QWebEnginePage::loadFinished, [&](bool success) {
            finished = true;
            ok = success;
        });
        page_->setHtml(QStringLiteral("<html><body>pagina</body></html>"), kBase);
        ASSERT_TRUE(wait_until([&] { return finished; }));
        ASSERT_TRUE(ok);
        QObject::disconnect(page_, &QWebEnginePage::loadFinished, nullptr, nullptr);
    }

    // Runs script in the page (a user gesture is not needed: the default settings let scripts
    // open windows).
    void run_script(const QString& script) { page_->runJavaScript(script); }

    QList<Page*> opened_pages() const {
        return page_->findChildren<Page*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Recorder first, so that it outlives the view and no real browser is ever started.
    UrlRecorder browser_{{QStringLiteral("http"), QStringLiteral("https")}};
    std::unique_ptr<QWebEngineView> view_;
    Page* page_ = nullptr;
};

struct OpenCase {
    const char* name;
    const char* script;  // %1 is the URL
    bool new_window;
};
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class ChatLink : public PageInView, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ChatLink, GoesToTheSystemBrowserAndTheViewStays) {
    const auto& c = GetParam();
    const QUrl chat(QStringLiteral("https://wa.me/5511999990000?text=ol%C3%A1"));
    run_script(QString::fromUtf8(c.script).arg(chat.toString()));

    ASSERT_TRUE(wait_until([&] { return !browser_.urls().isEmpty(); })) << c.name;
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(browser_.urls(), QList<QUrl>{chat}) << c.name;
    EXPECT_EQ(page_->url(), kBase) << c.name;
    EXPECT_EQ(view_->page(), page_) << c.name;
    // A new window asked for by the page is a Page of ours, owned by the page that asked.
    EXPECT_EQ(opened_pages().size(), c.new_window ? 1 : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ChatLink,
    ::testing::Values(OpenCase{"link",
                               "var a=document.createElement('a');a.href='%1';"
                               "document.body.appendChild(a);a.click();",
                               false},
                      OpenCase{"address", "location.href='%1';", false},
                      OpenCase{"link to a new tab",
                               "var a=document.createElement('a');a.href='%1';"
                               "a.target='_blank';document.body.appendChild(a);a.click();",
                               true},
                      OpenCase{"script window", "window.open('%1');", true},
                      OpenCase{"popup window",
                               "window.open('%1','_blank','popup,width=300,height=200');", true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST_F(PageInView, NewWindowWithAnOrdinaryLinkShowsNothing) {
    const QUrl other(QStringLiteral("http://127.0.0.1:1/outra"));
    run_script(QStringLiteral("window.open('%1');").arg(other.toString()));

    ASSERT_TRUE(wait_until([&] {
        const auto pages = opened_pages();
        return pages.size() == 1 && pages.first()->requestedUrl() == other;
    }));
    settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(browser_.urls().isEmpty());
    EXPECT_EQ(page_->url(), kBase);
    EXPECT_EQ(view_->page(), page_);
}

TEST_F(PageInView, AlertAndConfirmAskUnderTheProgramsNameWithPortugueseButtons) {
    // Names of the user's files go into these questions: markup in one is shown as typed.
    const QString question = QStringLiteral("Tirar <b>aula 1</b>.mp3 da fila? Continuar?");
    struct Case {
        const char* name;
        const char* call;
        QMessageBox::StandardButton press;
        QString result;
        QStringList buttons;
    };
    const Case cases[] = {
        {"confirm, OK", "confirm", QMessageBox::Ok, "true", {"Cancelar", "OK"}},
        {"confirm, cancelled", "confirm", QMessageBox::Cancel, "false", {"Cancelar", "OK"}},
        {"alert", "alert", QMessageBox::Ok, "undefined", {"OK"}},
    };
    for (const Case& c : cases) {
        QString title, text;
        QStringList buttons;
        Qt::TextFormat format = Qt::AutoText;
        DialogAnswerer<QMessageBox> user([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                format = label->textFormat();
            buttons = button_texts(box);
            box->button(c.press)->click();
        });
        std::optional<QString> result;
        page_->runJavaScript(QStringLiteral("String(%1(%2))")
                                 .arg(QString::fromLatin1(c.call),
                                      QStringLiteral("'") + question + QStringLiteral("'")),
                             [&](const QVariant& v) { result = v.toString(); });
        ASSERT_TRUE(wait_until([&] { return result.has_value(); })) << c.name;
        EXPECT_TRUE(user.answered()) << c.name;
        EXPECT_EQ(*result, c.result) << c.name;
        EXPECT_EQ(title, QStringLiteral("Marloft")) << c.name;
        EXPECT_EQ(text, question) << c.name;
        EXPECT_EQ(format, Qt::PlainText) << c.name;
        buttons.sort();
        EXPECT_EQ(buttons, c.buttons) << c.name;
    }
}

}  // namespace
}  // namespace marloft::qt_app
