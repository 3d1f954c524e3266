#include "core/util/SaveFileCommit.h"

#include <QDebug>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

bool CommitSaveFile(QSaveFile& file)
{
    if (!file.isOpen()) {
        return false;
    }
    // A write that failed earlier left its error; a flush that fails now leaves one too, though Qt
    // often names it no better than "Unknown error": the system's reason is logged beside it.
    errno = 0;
    const bool flushed = file.flush();
    const int reason = errno;
    if (!flushed || file.error() != QFileDevice::NoError) {
        qWarning().noquote() << "Not written:" << file.fileName() << "-" << file.errorString()
                             << (reason != 0 ? QString::fromLocal8Bit(std::strerror(reason)) : QString());
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        qWarning().noquote() << "Not written:" << file.fileName() << "-" << file.errorString();
        return false;
    }
    return true;
}
