#pragma once

#include "drivers/camera/CameraImage.h"
#include "platform/camera/ICameraDevices.h"

#include <QMutex>

#include <memory>
#include <string>
#include <vector>

// The process-wide video-capture adapter: camera enumeration, selection, capture and frames, over
// the system's camera layer. Requests reach it from several threads at once: the device and the
// selection are used under one lock, frame conversion under another that guards its work buffer.
class CameraAdapter
{
public:
    static CameraAdapter* GetInstance();

    // Chooses the camera layer; the program uses the system's, tests a simulated one.
    void SetDevices(std::unique_ptr<ICameraDevices> devices);

    // Friendly names (UTF-8) in enumeration order; the list is left alone when enumeration fails.
    void getCameraList(std::vector<std::string>& names);
    // -1 when no camera is selected.
    int getCameraIndex() const;
    int initialize(int cameraIndex);
    void deinitialize();
    // 0 when capture runs; 1 without a selected camera or when the camera offers no usable format. A
    // running capture is stopped first.
    int startCamera();
    void stopCamera();
    // The frame as "json/rgba" pixel text, reduced by 2 x 2 averaging until it holds at most
    // kPreviewMaxPixels (preview) or at full size. Without a selected camera the image is left as it
    // was; without a frame it has no data and the format "json/rgba".
    void getPreviewImage(CameraImage& image);
    void getImageJson(CameraImage& image);
    // Raw frame-buffer pixels (format "rgba"); no data without a frame.
    void getImageRgba(CameraImage& image);
    // The frame as a JPEG image in base64 lines of 76 characters joined by CR LF; the text is left
    // as it was when there is no frame.
    void getImageBufferBase64(std::string& text);
    void saveSnapshotBitmap(const std::string& filePath);

    static constexpr int kPreviewMaxPixels = 150000;

private:
    CameraAdapter();
    ICameraDevices* Devices(); // under mLock
    // Under mLock: false without a selected camera (traced when asked); otherwise whether a usable
    // frame came.
    bool GrabFrame(CameraFrame& frame, bool& selected, bool traceUnselected);
    void FormatImage(CameraImage& image, bool reduce);

    mutable QMutex mLock;
    std::unique_ptr<ICameraDevices> mDevices;
    int mSelected = -1;
    bool mCapturing = false;        // a start succeeded and no stop followed
    bool mNoCameraReported = false; // "no camera" was traced; a selection clears it

    // Taken before mLock when both are held.
    QMutex mConversionLock;
    std::vector<char> mReduced; // the halved frame, reused between conversions
};
