#include "files/FilePathTools.h"

#include <QDir>
#include <QFileInfo>

#include <cstdarg>
#include <cstdio>

namespace FilePathTools {

QString ToQtPath(const std::string& path)
{
    QString text = QString::fromStdString(path);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

std::string ToUtf8(const QString& text)
{
    return text.toStdString();
}

QString ResolvedPath(const QString& path)
{
    QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int cut = existing.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0) {
            return absolute;
        }
        rest = existing.mid(cut) + rest;
        existing = existing.left(cut);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty()) {
        return absolute;
    }
    return canonical == QLatin1String("/") ? (rest.isEmpty() ? canonical : rest) : canonical + rest;
}

bool IsSameOrInside(const QString& inner, const QString& outer)
{
    const QString in = ResolvedPath(inner);
    const QString out = ResolvedPath(outer);
    if (in == out) {
        return true;
    }
    const QString prefix = out.endsWith(QLatin1Char('/')) ? out : out + QLatin1Char('/');
    return in.startsWith(prefix);
}

bool IsAbsolute(const QString& path)
{
    return !path.trimmed().isEmpty() && QDir::isAbsolutePath(path);
}

QString WithoutTrailingSeparators(const QString& path)
{
    QString result = path;
    while (result.size() > 1 && result.endsWith(QLatin1Char('/'))) {
        result.chop(1);
    }
    return result;
}

bool IsWritablePath(const std::string& path)
{
    if (IsAbsolute(ToQtPath(path))) {
        return true;
    }
    FilePrintf("FileAdapter refused to write the relative path %s\n", path.c_str());
    return false;
}

QString WriteTargetRefusal(const std::string& path)
{
    if (path.size() > kMaxTargetPathBytes) {
        return QStringLiteral("the path is longer than %1 bytes").arg(kMaxTargetPathBytes);
    }
    const QString target = ToQtPath(path);
    if (!IsAbsolute(target)) {
        return QStringLiteral("the path is not absolute");
    }
    const QFileInfo info(target);
    if (info.isDir()) {
        return QStringLiteral("the path names a folder");
    }
    // The finished file is moved over the target, which would replace a file the user keeps read-only.
    if (info.exists() && (!info.isWritable() || !info.permissions().testFlag(QFileDevice::WriteOwner))) {
        return QStringLiteral("the file is read-only");
    }
    return QString();
}

} // namespace FilePathTools

void FilePrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}
