// File-system paths to and from Qt's text, keeping the bytes of POSIX names that are not in the
// locale's encoding. Any thread may call these.
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>

namespace marloft::qt_app {

inline QString to_qstring(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

inline std::filesystem::path from_qstring(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

}  // namespace marloft::qt_app
