// Helpers for the window tests: waiting on Qt's event loop, and recording what is handed to the
// system's browser or file manager instead of starting one. GUI (main) thread only, except where
// a comment says otherwise.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>

// Readable failure messages for Qt values.
inline void PrintTo(const QUrl& url, std::ostream* os) {
    *os << url.toString().toStdString();
}
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << text.toStdString();
}

namespace marloft::testing {

// Processes events until `done` is true or the time is up; returns `done()` at the end.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Keeps the events going for a while, for checks that something did NOT happen.
inline void settle(std::chrono::milliseconds time) {
    wait_until([] { return false; }, time);
}

// Takes the URLs that QDesktopServices::openUrl would give the system for the schemes it is
// registered for, with the thread each arrived on. The handler is called on the thread that
// called openUrl.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    explicit UrlRecorder(const QStringList& schemes) : schemes_(schemes) {
        for (const auto& s : schemes_) QDesktopServices::setUrlHandler(s, this, "record");
    }
    ~UrlRecorder() override {
        for (const auto& s : schemes_) QDesktopServices::unsetUrlHandler(s);
    }

    QList<QUrl> urls() const {
        QMutexLocker lock(&mutex_);
        return urls_;
    }
    QList<QThread*> threads() const {
        QMutexLocker lock(&mutex_);
        return threads_;
    }

  public slots:
    void record(const QUrl& url) {
        QMutexLocker lock(&mutex_);
        urls_.append(url);
        threads_.append(QThread::currentThread());
    }

  private:
    QStringList schemes_;
    mutable QMutex mutex_;  // guards urls_ and threads_
    QList<QUrl> urls_;
    QList<QThread*> threads_;
};

// The build tree's application folder (executables, icon.png, app/www).
inline std::filesystem::path build_root() {
    return MARLOFT_BUILD_ROOT;
}

}  // namespace marloft::testing
