#pragma once

#include "platform/camera/CameraFrameSink.h"
#include "platform/camera/ICameraDevices.h"

#include <QMutex>
#include <QMutexLocker>

#include <vector>

// Cameras that a test sets up: names, the capture modes they offer, and the frames they deliver,
// which pass the same conversion as a real camera's. Like a real one, a camera that already
// captures refuses a second start.
class SimulatedCameraDevices : public ICameraDevices
{
public:
    void SetNames(const QStringList& names)
    {
        QMutexLocker locker(&mLock);
        mNames = names;
    }
    // A frame already in the frame-buffer layout.
    void SetFrame(const CameraFrame& frame) { mSink.Store(frame); }
    // A frame as the camera delivers it; false when it was refused.
    bool FeedFrame(const CameraRawFrame& raw) { return mSink.Push(raw); }
    void SetCaptureModes(const std::vector<CameraMode>& modes)
    {
        QMutexLocker locker(&mLock);
        mModes = modes;
    }
    // Formats by name ("RGB32", "RGB24", "NV12", "YUY2", "MJPG"; others are unusable), each at 640 x 480.
    void SetCaptureFormats(const QStringList& formats)
    {
        static const QStringList known = {QStringLiteral("RGB32"), QStringLiteral("RGB24"),
                                          QStringLiteral("NV12"), QStringLiteral("YUY2"),
                                          QStringLiteral("MJPG")};
        std::vector<CameraMode> modes;
        for (const QString& name : formats) {
            const int at = known.indexOf(name);
            modes.push_back(
                {at < 0 ? CameraPixelFormat::Other : static_cast<CameraPixelFormat>(at), 640, 480});
        }
        SetCaptureModes(modes);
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
    // The mode of the last start.
    CameraMode ChosenMode() const
    {
        QMutexLocker locker(&mLock);
        return mChosen;
    }
    int Starts() const
    {
        QMutexLocker locker(&mLock);
        return mStarts;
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
        if (mOpened < 0 || mCapturing || !ChooseCameraMode(mModes, mChosen)) {
            return -1;
        }
        mCapturing = true;
        ++mStarts;
        return 0;
    }
    void Stop() override
    {
        QMutexLocker locker(&mLock);
        mCapturing = false;
    }
    bool LatestFrame(CameraFrame& frame) override { return mSink.Latest(frame); }

private:
    mutable QMutex mLock;
    QStringList mNames;
    std::vector<CameraMode> mModes = {{CameraPixelFormat::RGB32, 640, 480}};
    CameraMode mChosen;
    CameraFrameSink mSink;
    int mOpened = -1;
    bool mCapturing = false;
    int mStarts = 0;
};
