// Which URLs leave the program for the system's browser.
#include <gtest/gtest.h>

#include <QUrl>
#include <ostream>

#include "qt_app/link_policy.h"

namespace marloft::qt_app {
namespace {

struct LinkCase {
    const char* url;
    bool external;
};
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.url;
}

class LinkPolicy : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkPolicy, DecidesFromTheDefaultTextForm) {
    const auto& c = GetParam();
    EXPECT_EQ(is_external_link(QUrl(QString::fromUtf8(c.url))), c.external) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, LinkPolicy,
    ::testing::Values(
        // Each marker in the host or path, over https and http.
        LinkCase{"https://marloft.app/whats", true},
        LinkCase{"https://marloft.app/whats?texto=oi", true},
        LinkCase{"https://api.whatsapp.com/send?phone=5511999990000", true},
        LinkCase{"http://api.whatsapp.com/send", true},
        LinkCase{"https://wa.me/5511999990000", true}, LinkCase{"http://wa.me/5511999990000", true},
        // A marker only in the query, the fragment or the path of another host still counts.
        LinkCase{"https://example.com/r?to=https://wa.me/55", true},
        LinkCase{"http://example.com/?q=api.whatsapp", true},
        LinkCase{"https://example.com/page#wa.me", true},
        LinkCase{"https://example.com/marloft.app/whats", true},
        // Qt's text form lower-cases scheme and host, so these match too.
        LinkCase{"HTTPS://WA.ME/55", true}, LinkCase{"https://Api.WhatsApp.com/send", true},
        // Outside the host the test is case-sensitive.
        LinkCase{"https://example.com/WA.ME", false},
        LinkCase{"https://example.com/?q=Api.WhatsApp", false},
        // Near misses of the markers.
        LinkCase{"https://marloft.app/what", false}, LinkCase{"https://marloft.app/", false},
        LinkCase{"https://whatsapp.com/", false}, LinkCase{"https://wa.com/me", false},
        // Schemes other than http(s) are never sent out, marker or not.
        LinkCase{"mailto:contato@wa.me", false}, LinkCase{"file:///home/user/wa.me/x.mp3", false},
        LinkCase{"ftp://wa.me/x", false}, LinkCase{"whatsapp://send?phone=55", false},
        LinkCase{"data:text/html,wa.me", false},
        // The local page and its routes stay in the view.
        LinkCase{"http://127.0.0.1:8765", false}, LinkCase{"http://127.0.0.1:8765/", false},
        LinkCase{"http://127.0.0.1:8765/api/preview/0123456789abcdef0123456789abcdef/3", false},
        LinkCase{"https://example.com/", false}, LinkCase{"about:blank", false},
        LinkCase{"", false}));

}  // namespace
}  // namespace marloft::qt_app
