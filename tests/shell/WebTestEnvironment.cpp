// The web engine of the shell tests runs headless, as root, with its files in a folder of its own.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {

struct WebTestEnvironment
{
    WebTestEnvironment()
    {
        static QTemporaryDir home;
        const QString root = home.path();
        for (const char* sub : {"runtime", "data", "cache", "config"}) {
            QDir(root).mkpath(QLatin1String(sub));
        }
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
        qputenv("QT_QUICK_BACKEND", "software");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
};

const WebTestEnvironment gEnvironment;

} // namespace
