// Which navigations leave the program for the system's browser: chat and support links would do
// nothing inside the view. Pure functions; any thread may call them.
#pragma once

#include <QString>
#include <QUrl>
#include <array>

namespace marloft::qt_app {

// Plain, case-sensitive substrings of a URL's text. In this order: our support site's chat
// redirect, the host labels of the chat service's click-to-chat API, its short-link host.
inline const std::array<QString, 3> EXTERNAL_LINK_MARKERS = {
    QStringLiteral("marloft.app/whats"),
    QStringLiteral("api.whatsapp"),
    QStringLiteral("wa.me"),
};

// True when the URL, in Qt's default text form, begins with "http" and contains a marker
// anywhere (host, path, query or fragment).
bool is_external_link(const QUrl& url);

}  // namespace marloft::qt_app
