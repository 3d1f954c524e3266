#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

// Points HOME, the XDG folders and TMPDIR into one temporary folder for the whole run, so a fuzz
// target that reaches settings, sessions or caches changes nothing outside it. Its path; the process
// stops when the folders cannot be made.
inline QByteArray MakeScratchHome()
{
    static QTemporaryDir home;
    if (!home.isValid()) {
        std::abort();
    }
    const QByteArray root = home.path().toUtf8();
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QByteArray folder = root + "/" + name;
        if (!QDir().mkpath(QString::fromUtf8(folder))) {
            std::abort();
        }
        qputenv(name, folder);
    }
    return root;
}
