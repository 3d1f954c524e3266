#include "files/content/ZDesktopUrlOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

bool ZDesktopUrlOpener::Open(const QUrl& url)
{
    // The desktop services live in the GUI application; a headless engine has none.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}
