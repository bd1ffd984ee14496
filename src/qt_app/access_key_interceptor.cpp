// The access key on the window's requests to its own service. See access_key_interceptor.h.
#include "qt_app/access_key_interceptor.h"

#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <string>
#include <utility>

#include "web_server/access.h"

namespace marloft::qt_app {
namespace {

bool is_service(const QUrl& url, int port) {
    return port > 0 && url.scheme() == QStringLiteral("http") &&
           url.host() == QStringLiteral("127.0.0.1") && url.port() == port;
}

}  // namespace

AccessKeyInterceptor::AccessKeyInterceptor(QByteArray key, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), key_(std::move(key)) {}

void AccessKeyInterceptor::set_port(int port) {
    port_.store(port);
}

void AccessKeyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const int port = port_.load();
    // Both ends must be the service: a request it makes to anything else, or a request some
    // other page makes to it, travels without the key.
    if (!is_service(info.requestUrl(), port) || !is_service(info.firstPartyUrl(), port)) return;
    static const QByteArray kHeader(web_server::ACCESS_KEY_HEADER.data(),
                                    static_cast<qsizetype>(web_server::ACCESS_KEY_HEADER.size()));
    info.setHttpHeader(kHeader, key_);
}

}  // namespace marloft::qt_app
