#pragma once

#include "core/events/ZEvent.h"
#include "core/threads/ZTimer.h"
#include "drivers/camera/CameraImage.h"

#include <QString>

#include <string>
#include <vector>

// The sender type of the camera-list event; it declares no operations.
class ICameraManager
{
public:
    virtual ~ICameraManager() = default;
};

// The engine's one entry to the computer's cameras: forwards selection, capture and frames to the
// camera adapter, names unnamed cameras, writes snapshots, and watches the camera list.
class CameraManager : public ICameraManager, public ZEventHandlerHost
{
public:
    static CameraManager* GetInstance();

    // Raised with the manager when the watched camera list changes.
    ZEvent<ICameraManager&> mCameraListChanged;

    void getCameraList(std::vector<std::string>& names);
    bool getCameraName(int index, QString& name) const;
    int initialize(int cameraIndex);
    void deinitialize();
    int getSelectedCameraIndex() const;
    int startCamera();
    void stopCamera();
    void getPreviewImage(CameraImage& image);
    void getImageJson(CameraImage& image);
    void getImageBufferBase64(std::string& text);
    void saveSnapshotBitmap(const std::string& filePath);
    bool saveNewSnapshotImage(const std::string& fileName);

    // The watch runs on the calling thread (the data-engine worker) every 5000 ms.
    void StartWatchingCameraList();
    void StopWatchingCameraList();
    void OnCameraListTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);

    static constexpr int kWatchIntervalMs = 5000;

private:
    CameraManager() = default;
    void RaiseListChanged();

    void CheckCameraList(ZTimer& timer);

    ZTimer* mPollTimer = nullptr; // owned; lives on the thread that started the watch
    bool mInListTimer = false;    // inside the timer's own event
    std::vector<std::string> mKnownCameras;
};
