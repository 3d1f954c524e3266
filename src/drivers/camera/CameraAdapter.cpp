/*
 * Drives one selected camera and turns its latest frame into pixel text, raw pixels, base64 JPEG
 * or a bitmap file. The order of use is initialize, startCamera, the image calls, stopCamera,
 * deinitialize. Each image method fetches its frame through GrabFrame, which holds mLock only for
 * the fetch and a plausibility check, so the slower conversion does not keep other threads from
 * the camera. The pixel-text conversions share the buffer mReduced and therefore run one at a time
 * under mConversionLock.
 */
#include "drivers/camera/CameraAdapter.h"

#include "drivers/camera/CameraPixelText.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QMutexLocker>

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace {

const QString kPixelTextFormat = QStringLiteral("json/rgba");
constexpr int kBase64LineLength = 76;

// Frames arrive bottom-up; images are shown top-down.
QImage ToImage(const CameraFrame& frame)
{
    // This constructor only wraps the frame's bytes, at 4 bytes per pixel and without padding
    // between rows. The mirrored call below builds a new image, so the result does not depend on
    // the frame staying alive.
    QImage image(reinterpret_cast<const uchar*>(frame.pixels.constData()), frame.width, frame.height,
                 frame.width * 4, QImage::Format_ARGB32);
    return image.mirrored(false, true);
}

// The size and byte count come from the device: checked against the bytes present, and small
// enough that its pixel text fits one buffer.
bool FrameIsUsable(const CameraFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0) {
        return false;
    }
    // The product is taken in 64 bits because two large int sizes could overflow. The limit works
    // out at 134217727 pixels, which keeps 16 bytes per pixel plus 8 within an int. A 640 x 480
    // frame has 307200 pixels and must bring at least 1228800 bytes; surplus bytes are accepted.
    const qint64 pixels = static_cast<qint64>(frame.width) * frame.height;
    return pixels <= (INT_MAX - 8) / 16 && frame.pixels.size() >= pixels * 4;
}

void NoImage(CameraImage& image)
{
    // Starting from a fresh object also clears the old data and size, so a caller that reuses its
    // image cannot take the previous frame for a new one.
    image = CameraImage();
    image.format = kPixelTextFormat;
}

// The adapter's trace lines go to standard output, each followed by a newline of its own; they do not
// reach the application log.
void Trace(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

void TraceImage(const char* prefix, const CameraImage& image)
{
    const QByteArray format = image.format.toLatin1();
    Trace("%sCameraImage(%p, %lu, %lu, %lu, %s)", prefix,
          image.data.empty() ? nullptr : static_cast<const void*>(image.data.data()),
          static_cast<unsigned long>(image.data.size()), static_cast<unsigned long>(image.width),
          static_cast<unsigned long>(image.height), format.constData());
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
    // The selection belonged to the layer just replaced, so the new one starts with no camera
    // selected and needs initialize again.
    mSelected = -1;
    mCapturing = false;
}

// The system's layer is created on first use, so one set through SetDevices beforehand prevents
// that. A null layer passed there leads back to the system's.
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
    {
        QMutexLocker locker(&mLock);
        if (!Devices()->ListCameras(list)) {
            return;
        }
        // No camera is an enumeration that found nothing: the caller's list stays, and the polls say
        // so once until a camera is selected again.
        if (list.isEmpty()) {
            if (!mNoCameraReported) {
                Trace("pEnumMoniker not loaded; no camera found.");
            }
            mNoCameraReported = true;
            return;
        }
    }
    // The caller's list is touched only from here on, after a successful enumeration, and the lock
    // is already released because the names are now local.
    names.clear();
    for (const QString& name : list) {
        names.push_back(name.toStdString());
    }
}

int CameraAdapter::getCameraIndex() const
{
    QMutexLocker locker(&mLock);
    return mSelected;
}

// The index is stored as given and the result is 0 in every case, so callers learn from
// startCamera whether capture works. An index of -1 would count as no selection in the other
// methods.
int CameraAdapter::initialize(int cameraIndex)
{
    QMutexLocker locker(&mLock);
    Trace("cameraIndex = %i", cameraIndex);
    mSelected = cameraIndex;
    mNoCameraReported = false;
    mCapturing = false;
    Devices()->Open(cameraIndex);
    return 0;
}

void CameraAdapter::deinitialize()
{
    QMutexLocker locker(&mLock);
    if (mSelected == -1) {
        return;
    }
    Trace("Deinitialize camera %i", mSelected);
    Devices()->Close();
    mSelected = -1;
    mCapturing = false;
}

int CameraAdapter::startCamera()
{
    QMutexLocker locker(&mLock);
    if (mSelected == -1) {
        Trace("ERROR: attempt to start camera before it is initialized");
        return 1;
    }
    Trace("\nBEGIN CameraAdapter::startCamera");
    // The camera is still held by the running capture, so a new start would fail: stop it first.
    if (mCapturing) {
        Devices()->Stop();
        mCapturing = false;
    }
    // Start reports success with 0. The flag follows that result, so a failed start leaves nothing
    // for stopCamera to stop.
    mCapturing = Devices()->Start() == 0;
    if (!mCapturing) {
        return 1;
    }
    Trace("END CameraAdapter::startCamera\n");
    return 0;
}

void CameraAdapter::stopCamera()
{
    QMutexLocker locker(&mLock);
    Trace("CameraAdapter::stopCamera %i \n", mSelected);
    // A repeated stop does nothing. The selection is kept, so startCamera may follow without
    // another initialize.
    if (mSelected != -1 && mCapturing) {
        Devices()->Stop();
        mCapturing = false;
        Trace("Camera %i Stopped", mSelected);
    }
}

// The selected flag lets callers tell the two failures apart: without a camera they leave the
// image untouched, without a usable frame they empty it.
bool CameraAdapter::GrabFrame(CameraFrame& frame, bool& selected, bool traceUnselected)
{
    QMutexLocker locker(&mLock);
    selected = mSelected != -1;
    if (!selected) {
        if (traceUnselected) {
            Trace("ERROR: attempt to get preview image but camera is not initialized");
        }
        return false;
    }
    return Devices()->LatestFrame(frame) && FrameIsUsable(frame);
}

void CameraAdapter::getImageRgba(CameraImage& image)
{
    CameraFrame frame;
    bool selected = false;
    if (!GrabFrame(frame, selected, true)) {
        if (selected) {
            NoImage(image);
        }
        return;
    }
    // Exactly width x height x 4 bytes are taken, which the check in GrabFrame has shown to be
    // present; anything beyond is dropped. The rows stay bottom-up, so whoever displays or saves
    // them must flip them.
    image.data.assign(frame.pixels.constData(),
                      static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4);
    image.width = frame.width;
    image.height = frame.height;
    image.format = QStringLiteral("rgba");
    TraceImage("", image);
}

void CameraAdapter::FormatImage(CameraImage& image, bool reduce)
{
    // Held to the end because pixels may point into mReduced, which another conversion could
    // overwrite or reallocate. It is taken before GrabFrame locks mLock, and that order must stay
    // the same everywhere to avoid a deadlock.
    QMutexLocker conversion(&mConversionLock);
    CameraFrame frame;
    bool selected = false;
    if (!GrabFrame(frame, selected, true)) {
        if (selected) {
            NoImage(image);
            if (reduce) {
                TraceImage("ERROR CameraAdapter::getPreviewImage ", image);
            }
        }
        return;
    }
    int width = frame.width;
    int height = frame.height;
    const char* pixels = frame.pixels.constData();
    if (reduce && static_cast<qint64>(width) * height > kPreviewMaxPixels) {
        // The buffer is sized for the first halving, the largest result, and only ever grows. A
        // 1920 x 1080 frame needs 960 x 540 x 4 = 2073600 bytes.
        const std::size_t halved =
            static_cast<std::size_t>(width / 2) * static_cast<std::size_t>(height / 2) * 4;
        if (mReduced.size() < halved) {
            mReduced.resize(halved);
        }
        HalveFrame(pixels, width, height, mReduced.data());
        // HalveFrame updates width and height, which is what ends the loop. 1920 x 1080 becomes
        // 960 x 540 (518400 pixels), then 480 x 270 (129600), which is within the limit; 640 x 480
        // needs only the first halving. Later rounds read and write the same buffer, so HalveFrame
        // must keep working in place.
        while (static_cast<qint64>(width) * height > kPreviewMaxPixels) {
            HalveFrame(mReduced.data(), width, height, mReduced.data());
        }
        pixels = mReduced.data();
    }
    WritePixelText(pixels, width, height, image.data);
    image.width = width;
    image.height = height;
    image.format = kPixelTextFormat;
    if (!reduce) {
        TraceImage("", image);
    }
}

void CameraAdapter::getPreviewImage(CameraImage& image)
{
    FormatImage(image, true);
}

void CameraAdapter::getImageJson(CameraImage& image)
{
    FormatImage(image, false);
}

void CameraAdapter::getImageBufferBase64(std::string& text)
{
    CameraFrame frame;
    bool selected = false;
    if (!GrabFrame(frame, selected, false)) {
        Trace("No Sample Grabber");
        return;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!ToImage(frame).save(&buffer, "JPEG")) {
        qDebug() << "CameraAdapter::getImageBufferBase64: the frame could not be encoded";
        return;
    }
    const QByteArray base64 = jpeg.toBase64();
    text.clear();
    // Room for two bytes per line break: 200 characters make lines of 76, 76 and 48, and 200 / 76
    // * 2 = 4 covers the two breaks. An exact multiple of 76 reserves one break more than it uses.
    text.reserve(static_cast<std::size_t>(base64.size() + base64.size() / kBase64LineLength * 2));
    for (int at = 0; at < base64.size(); at += kBase64LineLength) {
        if (at > 0) {
            text += "\r\n";
        }
        text.append(base64.constData() + at,
                    static_cast<std::size_t>(qMin(kBase64LineLength, base64.size() - at)));
    }
}

void CameraAdapter::saveSnapshotBitmap(const std::string& filePath)
{
    CameraFrame frame;
    bool selected = false;
    if (!GrabFrame(frame, selected, false)) {
        qDebug().noquote() << "CameraAdapter::saveSnapshotBitmap: no frame grabber";
        return;
    }
    // The format is named, so the file is a bitmap whatever its extension.
    ToImage(frame).save(QString::fromStdString(filePath), "BMP");
}
