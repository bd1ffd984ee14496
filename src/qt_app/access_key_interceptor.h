// Hands the service's access key to the requests that the window's page makes to its own
// service, so that the page itself never holds the secret: every request for
// http://127.0.0.1:PORT/... made from a page of that same address gets the key header; any
// other request (another host, another port, a page of another origin) gets nothing. Qt calls
// interceptRequest on the GUI thread; set_port may be called from any thread.
#pragma once

#include <QByteArray>
#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

namespace marloft::qt_app {

class AccessKeyInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
  public:
    AccessKeyInterceptor(QByteArray key, QObject* parent);

    // The port the window's own service listens on; until it is set no request gets the key.
    void set_port(int port);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  private:
    const QByteArray key_;
    std::atomic<int> port_{0};
};

}  // namespace marloft::qt_app
