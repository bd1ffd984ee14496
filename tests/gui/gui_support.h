// Helpers for the window tests: waiting on Qt's event loop, answering the dialogs it shows, and
// recording what is handed to the system's browser or file manager instead of starting one. GUI
// (main) thread only, except where a comment says otherwise.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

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

// The result of a script in the page, once it has come back (an invalid QVariant when it did
// not within ten seconds).
inline QVariant evaluate(QWebEnginePage* page, const QString& script) {
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& v) { *result = v; });
    wait_until([&] { return result->has_value(); }, std::chrono::seconds(10));
    return result->value_or(QVariant());
}

// Waits until the script's value is true in the page.
inline bool page_until(QWebEnginePage* page, const QString& script,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until([&] { return evaluate(page, script).toBool(); }, limit);
}

// Answers a dialog as a user would: a modal dialog runs its own event loop inside whatever shows
// it, and that loop runs this timer, which hands the first visible top-level dialog of type
// Dialog to `answer`, once.
template <typename Dialog>
class DialogAnswerer {
  public:
    explicit DialogAnswerer(std::function<void(Dialog*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<Dialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                timer_.stop();
                answer_(dialog);
                answered_ = true;
                return;
            }
        });
        timer_.start();
    }
    bool answered() const { return answered_; }

  private:
    std::function<void(Dialog*)> answer_;
    QTimer timer_;
    bool answered_ = false;
};

// The texts of a dialog's buttons as shown, without their "&" shortcut marks, in order.
inline QStringList button_texts(const QWidget* dialog) {
    QStringList texts;
    if (const auto* box = dialog->findChild<QDialogButtonBox*>()) {
        for (const QAbstractButton* button : box->buttons())
            texts.append(QString(button->text()).remove(QLatin1Char('&')));
    }
    return texts;
}

// The texts of a file dialog's field labels ("Look in:", the name's, "Files of type:") as shown,
// without their "&" marks.
inline QStringList file_dialog_labels(const QWidget* dialog) {
    QStringList texts;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        if (const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name)))
            texts.append(QString(label->text()).remove(QLatin1Char('&')));
    return texts;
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
