#pragma once

#include "platform/camera/ICameraDevices.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

// Cameras that a test sets up: names, the capture formats they offer, an optional frame, and a
// record of what was asked. Capture starts on an opened camera that offers a usable format.
class SimulatedCameraDevices : public ICameraDevices
{
public:
    void SetNames(const QStringList& names)
    {
        QMutexLocker locker(&mLock);
        mNames = names;
    }
    void SetFrame(const CameraFrame& frame)
    {
        QMutexLocker locker(&mLock);
        mFrame = frame;
    }
    void SetCaptureFormats(const QStringList& formats)
    {
        QMutexLocker locker(&mLock);
        mFormats = formats;
    }
    int OpenedIndex() const
    {
        QMutexLocker locker(&mLock);
        return mOpened;
    }
    bool Capturing() const
    {
        QMutexLocker locker(&mLock);
        return mCapturing;
    }

    bool ListCameras(QStringList& names) override
    {
        QMutexLocker locker(&mLock);
        names = mNames;
        return true;
    }
    bool Open(int index) override
    {
        QMutexLocker locker(&mLock);
        mOpened = index;
        return index >= 0 && index < mNames.size();
    }
    void Close() override
    {
        QMutexLocker locker(&mLock);
        mOpened = -1;
        mCapturing = false;
    }
    int Start() override
    {
        QMutexLocker locker(&mLock);
        static const QStringList usable = {QStringLiteral("MJPG"), QStringLiteral("YUY2"),
                                           QStringLiteral("NV12"), QStringLiteral("RGB24"),
                                           QStringLiteral("RGB32")};
        const bool offered = std::any_of(mFormats.begin(), mFormats.end(),
                                         [](const QString& f) { return usable.contains(f); });
        mCapturing = mOpened >= 0 && offered;
        return mCapturing ? 0 : -1;
    }
    void Stop() override
    {
        QMutexLocker locker(&mLock);
        mCapturing = false;
    }
    bool LatestFrame(CameraFrame& frame) override
    {
        QMutexLocker locker(&mLock);
        if (mFrame.pixels.isEmpty()) {
            return false;
        }
        frame = mFrame;
        return true;
    }

private:
    mutable QMutex mLock;
    QStringList mNames;
    QStringList mFormats = {QStringLiteral("RGB32")};
    CameraFrame mFrame;
    int mOpened = -1;
    bool mCapturing = false;
};
