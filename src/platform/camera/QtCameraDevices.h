#pragma once

#include "platform/camera/ICameraDevices.h"

// Cameras as the multimedia library lists them. Capture answers "not available".
class QtCameraDevices : public ICameraDevices
{
public:
    bool ListCameras(QStringList& names) override;
    bool Open(int index) override;
    void Close() override {}
    int Start() override { return -1; }
    void Stop() override {}
    bool LatestFrame(CameraFrame&) override { return false; }
};
