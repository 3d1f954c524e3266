#pragma once

#include "drivers/camera/CameraImage.h"
#include "platform/camera/ICameraDevices.h"

#include <QMutex>

#include <memory>
#include <string>
#include <vector>

// The process-wide video-capture adapter: camera enumeration, selection, capture and frames, over
// the system's camera layer. Only selection, release and stop take the adapter's lock.
class CameraAdapter
{
public:
    static CameraAdapter* GetInstance();

    // Chooses the camera layer; the program uses the system's, tests a simulated one.
    void SetDevices(std::unique_ptr<ICameraDevices> devices);

    // Friendly names (UTF-8) in enumeration order; the list is left alone when enumeration fails.
    void getCameraList(std::vector<std::string>& names);
    int getCameraIndex() const;
    int initialize(int cameraIndex);
    void deinitialize();
    int startCamera();
    void stopCamera();
    // Reduced preview as JPEG text, raw pixels, full-size JPEG text; no data without a frame.
    void getPreviewImage(CameraImage& image);
    void getImageRgba(CameraImage& image);
    void getImageJson(CameraImage& image);
    void saveSnapshotBitmap(const std::string& filePath);

private:
    CameraAdapter();
    ICameraDevices* Devices();

    QMutex mLock;
    std::unique_ptr<ICameraDevices> mDevices;
    int mSelected = -1;
};
