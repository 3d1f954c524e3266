#include "platform/camera/QtCameraDevices.h"

#include <QCameraInfo>

bool QtCameraDevices::ListCameras(QStringList& names)
{
    names.clear();
    for (const QCameraInfo& info : QCameraInfo::availableCameras()) {
        names << info.description();
    }
    return true;
}

bool QtCameraDevices::Open(int index)
{
    return index >= 0 && index < QCameraInfo::availableCameras().size();
}

std::unique_ptr<ICameraDevices> CreateSystemCameraDevices()
{
    return std::make_unique<QtCameraDevices>();
}
