#include "platform/camera/CameraFrameSink.h"

#include <QDebug>
#include <QMutexLocker>

bool CameraFrameSink::Push(const CameraRawFrame& raw)
{
    CameraFrame frame;
    const bool converted = ConvertCameraFrame(raw, frame);
    QMutexLocker locker(&mLock);
    if (!converted) {
        // A camera that sends bad frames sends them at frame rate: one line is enough.
        if (!mRefusalLogged) {
            qWarning().noquote() << QStringLiteral("Camera frame refused: %1 x %2 in %3 bytes")
                                        .arg(raw.width)
                                        .arg(raw.height)
                                        .arg(raw.size);
            mRefusalLogged = true;
        }
        return false;
    }
    mFrame = std::move(frame);
    return true;
}

void CameraFrameSink::Store(const CameraFrame& frame)
{
    QMutexLocker locker(&mLock);
    mFrame = frame;
}

bool CameraFrameSink::Latest(CameraFrame& frame) const
{
    QMutexLocker locker(&mLock);
    if (mFrame.pixels.isEmpty()) {
        return false;
    }
    frame = mFrame;
    return true;
}

void CameraFrameSink::Clear()
{
    QMutexLocker locker(&mLock);
    mFrame = CameraFrame();
    mRefusalLogged = false;
}
