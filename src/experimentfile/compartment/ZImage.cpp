#include "experimentfile/compartment/ZImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>

namespace {
std::atomic<quint64> gNextImage{1};
// Ten decimal places of the number count the images of one process.
constexpr quint64 kImagesPerProcess = 10000000000ULL;

// The extension comes from the file: only a short plain word may end a name in the cache; anything
// else is stored as plain bytes, so every cached name has an extension to carry over.
QString CacheExtension(const QString& extension)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9]{1,10}\\z"));
    return plain.match(extension).hasMatch() ? extension : QStringLiteral("bin");
}
} // namespace

QString ZImage::CacheFolder()
{
    return QDir::tempPath() + QDir::separator() + QStringLiteral("ImageCache");
}

bool ZImage::SaveToCache(const void* bytes, quint32 length, const QString& extension)
{
    if (bytes == nullptr && length > 0) {
        return false;
    }
    const QString folder = CacheFolder();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    // One number unique among the images of the process, led by the process id so that two running
    // programs stay apart in the shared cache folder.
    const quint64 unique = static_cast<quint64>(QCoreApplication::applicationPid()) * kImagesPerProcess +
                           gNextImage.fetch_add(1) % kImagesPerProcess;
    const QString name =
        QStringLiteral("Image-%1-%2.%3").arg(unique).arg(length).arg(CacheExtension(extension));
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
