// Qt's own texts in Portuguese. See qt_translations.h.
#include "qt_app/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

#include "qt_app/path_text.h"

namespace marloft::qt_app {
namespace {

// The order is a priority: the caller stops at the first folder that yields a catalogue.
QStringList qt_translation_folders(const std::filesystem::path& application_dir) {
    const QDir app(to_qstring(application_dir));
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath), app.absolutePath(),
            app.absoluteFilePath(QStringLiteral("translations"))};
}

}  // namespace

bool install_qt_translations(QCoreApplication& app, const std::filesystem::path& application_dir) {
    // Parented to the application because installTranslator takes no ownership, and the translator
    // must outlive this call.
    auto* translator = new QTranslator(&app);
    for (const QString& folder : qt_translation_folders(application_dir)) {
        // Within each folder, load also tries shorter names, cut at "_": after qtbase_pt_BR.qm
        // comes qtbase_pt.qm.
        if (translator->load(QString::fromLatin1(QT_TRANSLATION_NAME), folder))
            return QCoreApplication::installTranslator(translator);
    }
    // Never installed, so it need not linger as the application's child.
    delete translator;
    return false;
}

}  // namespace marloft::qt_app
