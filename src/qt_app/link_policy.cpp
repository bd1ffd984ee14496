// Which navigations leave the program. See link_policy.h.
#include "qt_app/link_policy.h"

#include <algorithm>

namespace marloft::qt_app {

bool is_external_link(const QUrl& url) {
    // The default text form: scheme and host come out lower-cased, path and query as written.
    const QString text = url.toString();
    if (!text.startsWith(QLatin1String("http"))) return false;
    return std::any_of(EXTERNAL_LINK_MARKERS.begin(), EXTERNAL_LINK_MARKERS.end(),
                       [&](const QString& marker) { return text.contains(marker); });
}

}  // namespace marloft::qt_app
