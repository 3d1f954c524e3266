/*
 * Sends Qt's messages to a file and the error stream. Open installs WriteMessage as handler, and
 * Close removes it before closing the file; the lock in RelayLogFile keeps lines from different
 * threads apart.
 */
#include "blerelay/WinBLEServerLog.h"

#include "files/ApplicationLogFolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <cstdio>

namespace {

struct RelayLogFile
{
    QMutex lock;
    QFile file;
};

RelayLogFile& LogFile()
{
    static RelayLogFile* log = new RelayLogFile; // outlives every thread that may still log
    return *log;
}

void WriteMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QByteArray line = message.toUtf8();
    line.append('\n');
    RelayLogFile& log = LogFile();
    {
        QMutexLocker locker(&log.lock);
        if (log.file.isOpen()) {
            log.file.write(line);
            // Flushed per line, so a process that is killed leaves its messages up to then in the
            // file.
            log.file.flush();
        }
    }
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

} // namespace

QString WinBLEServerLog::Folder()
{
    return ApplicationLogFolder();
}

bool WinBLEServerLog::Open(const QString& folder)
{
    RelayLogFile& log = LogFile();
    bool opened = false;
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        QMutexLocker locker(&log.lock);
        log.file.setFileName(QDir(folder).filePath(QLatin1String(kFileName)));
        opened = log.file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    }
    // Installed even when opening failed; WriteMessage then skips the file.
    qInstallMessageHandler(&WriteMessage);
    return opened;
}

void WinBLEServerLog::Close()
{
    // A thread already inside WriteMessage either finishes its line first or finds the file
    // closed.
    qInstallMessageHandler(nullptr);
    RelayLogFile& log = LogFile();
    QMutexLocker locker(&log.lock);
    log.file.close();
}
