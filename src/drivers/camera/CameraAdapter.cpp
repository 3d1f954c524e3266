#include "drivers/camera/CameraAdapter.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QMutexLocker>

namespace {

constexpr int kPreviewWidth = 320;

// Frames arrive bottom-up; images are shown top-down.
QImage ToImage(const CameraFrame& frame)
{
    QImage image(reinterpret_cast<const uchar*>(frame.pixels.constData()), frame.width, frame.height,
                 frame.width * 4, QImage::Format_ARGB32);
    return image.mirrored(false, true);
}

bool FrameIsUsable(const CameraFrame& frame)
{
    return frame.width > 0 && frame.height > 0 &&
           frame.pixels.size() >= static_cast<qint64>(frame.width) * frame.height * 4;
}

void EncodeJpeg(const QImage& image, CameraImage& out)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    out.data = bytes.toBase64();
    out.width = image.width();
    out.height = image.height();
    out.format = QStringLiteral("jpeg");
}

} // namespace

CameraAdapter::CameraAdapter() = default;

CameraAdapter* CameraAdapter::GetInstance()
{
    static CameraAdapter* adapter = new CameraAdapter; // lives to the end of the process
    return adapter;
}

void CameraAdapter::SetDevices(std::unique_ptr<ICameraDevices> devices)
{
    QMutexLocker locker(&mLock);
    mDevices = std::move(devices);
    mSelected = -1;
}

ICameraDevices* CameraAdapter::Devices()
{
    if (!mDevices) {
        mDevices = CreateSystemCameraDevices();
    }
    return mDevices.get();
}

void CameraAdapter::getCameraList(std::vector<std::string>& names)
{
    QStringList list;
    if (!Devices()->ListCameras(list)) {
        return;
    }
    names.clear();
    for (const QString& name : list) {
        names.push_back(name.toStdString());
    }
}

int CameraAdapter::getCameraIndex() const
{
    return mSelected;
}

int CameraAdapter::initialize(int cameraIndex)
{
    QMutexLocker locker(&mLock);
    qDebug().noquote() << QStringLiteral("cameraIndex = %1").arg(cameraIndex);
    mSelected = cameraIndex;
    Devices()->Open(cameraIndex);
    return 0;
}

void CameraAdapter::deinitialize()
{
    QMutexLocker locker(&mLock);
    qDebug().noquote() << QStringLiteral("Deinitialize camera %1").arg(mSelected);
    Devices()->Close();
    mSelected = -1;
}

int CameraAdapter::startCamera()
{
    return mSelected < 0 ? -1 : Devices()->Start();
}

void CameraAdapter::stopCamera()
{
    QMutexLocker locker(&mLock);
    Devices()->Stop();
}

void CameraAdapter::getImageRgba(CameraImage& image)
{
    CameraFrame frame;
    if (!Devices()->LatestFrame(frame) || !FrameIsUsable(frame)) {
        image = CameraImage();
        return;
    }
    image.data = frame.pixels.left(frame.width * frame.height * 4);
    image.width = frame.width;
    image.height = frame.height;
    image.format = QStringLiteral("rgba");
}

void CameraAdapter::getPreviewImage(CameraImage& image)
{
    CameraFrame frame;
    if (!Devices()->LatestFrame(frame) || !FrameIsUsable(frame)) {
        image = CameraImage();
        return;
    }
    QImage full = ToImage(frame);
    EncodeJpeg(full.width() > kPreviewWidth ? full.scaledToWidth(kPreviewWidth, Qt::SmoothTransformation)
                                            : full,
               image);
}

void CameraAdapter::getImageJson(CameraImage& image)
{
    CameraFrame frame;
    if (!Devices()->LatestFrame(frame) || !FrameIsUsable(frame)) {
        image = CameraImage();
        return;
    }
    EncodeJpeg(ToImage(frame), image);
}

void CameraAdapter::saveSnapshotBitmap(const std::string& filePath)
{
    CameraFrame frame;
    if (!Devices()->LatestFrame(frame) || !FrameIsUsable(frame)) {
        qDebug().noquote() << "CameraAdapter::saveSnapshotBitmap: no frame grabber";
        return;
    }
    ToImage(frame).save(QString::fromStdString(filePath), "BMP");
}
