#include "core/strings/PathHelpers.h"

#include <QDir>

QString EnsureTrailingSeparator(const QString& path)
{
    if (path.endsWith('/') || path.endsWith('\\')) {
        return path;
    }
    return path + QDir::separator();
}

QString StripTrailingSeparators(const QString& path)
{
    int length = path.size();
    while (length > 0 && (path.at(length - 1) == '/' || path.at(length - 1) == '\\')) {
        --length;
    }
    return path.left(length);
}

QString GetFileExtension(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const int dot = native.lastIndexOf('.');
    return dot < 0 ? QString() : native.mid(dot);
}

QString ExtractFileName(const QString& path, bool keepExtension)
{
    const QString native = QDir::toNativeSeparators(path);
    const int separator = native.lastIndexOf(QDir::separator());
    if (separator < 0) {
        return QString();
    }
    QString name = native.mid(separator + 1);
    if (!keepExtension) {
        const int dot = name.lastIndexOf('.');
        if (dot >= 0) {
            name.remove(name.mid(dot));
        }
    }
    return name;
}

QString RemoveFileExtension(const QString& path)
{
    const int dot = path.lastIndexOf('.');
    return dot < 0 ? QString() : path.left(dot);
}

bool IsPlainFileName(const QString& name)
{
    // Linux limits a name to 255 bytes, and a name is stored as UTF-8.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.toUtf8().size() > 255) {
        return false;
    }
    // Qt opens a path that starts with ':' from its built-in resources, wherever it is joined.
    if (name.startsWith(QLatin1Char(':'))) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}
