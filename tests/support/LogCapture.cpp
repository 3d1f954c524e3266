#include "support/LogCapture.h"

#include <QMutexLocker>

namespace {
LogCapture* gActive = nullptr;
QMutex gActiveLock;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&gActiveLock);
    gActive = this;
    mPrevious = qInstallMessageHandler(&LogCapture::Handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&gActiveLock);
    qInstallMessageHandler(mPrevious);
    gActive = nullptr;
}

void LogCapture::Handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker active(&gActiveLock);
    if (gActive != nullptr) {
        QMutexLocker locker(&gActive->mLock);
        gActive->mLines << message;
    }
}

QStringList LogCapture::Lines() const
{
    QMutexLocker locker(&mLock);
    return mLines;
}

bool LogCapture::Contains(const QString& text) const
{
    return Count(text) > 0;
}

int LogCapture::Count(const QString& text) const
{
    QMutexLocker locker(&mLock);
    int n = 0;
    for (const QString& line : mLines) {
        if (line.contains(text)) {
            ++n;
        }
    }
    return n;
}
