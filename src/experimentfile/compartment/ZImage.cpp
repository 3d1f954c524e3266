#include "experimentfile/compartment/ZImage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>

namespace {
std::atomic<quint64> gNextImage{1};

// The extension comes from the file: only a short plain word may name a file in the cache.
bool IsPlainExtension(const QString& extension)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{0,16}$"));
    return plain.match(extension).hasMatch();
}
} // namespace

QString ZImage::CacheFolder()
{
    return QDir::tempPath() + QDir::separator() + QStringLiteral("ImageCache");
}

bool ZImage::SaveToCache(const void* bytes, quint32 length, const QString& extension)
{
    if ((bytes == nullptr && length > 0) || !IsPlainExtension(extension)) {
        return false;
    }
    const QString folder = CacheFolder();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QString name = QStringLiteral("Image-%1-%2").arg(gNextImage.fetch_add(1)).arg(length);
    if (!extension.isEmpty()) {
        name += QLatin1Char('.') + extension;
    }
    const QString path = folder + QDir::separator() + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const bool written = file.write(static_cast<const char*>(bytes), length) == static_cast<qint64>(length);
    const bool flushed = file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    if (!written || !flushed) {
        file.remove();
        return false;
    }
    mPath.SetText(path);
    return true;
}
