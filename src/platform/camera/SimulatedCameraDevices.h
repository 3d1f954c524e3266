#pragma once

#include "platform/camera/ICameraDevices.h"

#include <QMutex>
#include <QMutexLocker>

// Cameras that a test sets up: names, an optional frame, and a record of what was asked.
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
        mCapturing = mOpened >= 0;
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
    CameraFrame mFrame;
    int mOpened = -1;
    bool mCapturing = false;
};
