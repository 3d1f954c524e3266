/*
 * Passes camera requests on to the CameraAdapter singleton and adds placeholder names, snapshot
 * files and a watch on the camera list. The watch is a timer whose event compares a new
 * enumeration with mKnownCameras and raises mCameraListChanged when they differ in a way that
 * matters. Only that check fills mKnownCameras, so getCameraName finds nothing until the watch has
 * seen a camera. Handlers may end the watch from inside the event, which the timer code allows
 * for.
 */
#include "drivers/camera/CameraManager.h"

#include "core/strings/ZLocalizedStrings.h"
#include "drivers/camera/CameraAdapter.h"

#include <QDebug>
#include <QFileInfo>
#include <QImage>

#include <algorithm>

namespace {

// The dictionary's word for a camera without a name.
QString UnnamedCameraWord()
{
    return ZLocalizedStrings::GetInstance()->GetQString(20617);
}

} // namespace

CameraManager* CameraManager::GetInstance()
{
    static CameraManager* manager = new CameraManager; // never deleted
    return manager;
}

void CameraManager::getCameraList(std::vector<std::string>& names)
{
    CameraAdapter::GetInstance()->getCameraList(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
            // The number is the position in the list counted from 1, so an unnamed camera in third
            // place gets the dictionary's word followed by 3.
            names[i] = (UnnamedCameraWord() + QLatin1Char(' ') + QString::number(i + 1)).toStdString();
        }
    }
}

bool CameraManager::getCameraName(int index, QString& name) const
{
    // The sign is tested first because a negative index cast to std::size_t would become a huge
    // number.
    if (index < 0 || static_cast<std::size_t>(index) >= mKnownCameras.size()) {
        return false;
    }
    name = QString::fromStdString(mKnownCameras[static_cast<std::size_t>(index)]);
    return true;
}

int CameraManager::initialize(int cameraIndex)
{
    CameraAdapter::GetInstance()->initialize(cameraIndex);
    return 0;
}

void CameraManager::deinitialize()
{
    CameraAdapter::GetInstance()->deinitialize();
}

int CameraManager::getSelectedCameraIndex() const
{
    return CameraAdapter::GetInstance()->getCameraIndex();
}

int CameraManager::startCamera()
{
    return CameraAdapter::GetInstance()->startCamera();
}

void CameraManager::stopCamera()
{
    CameraAdapter::GetInstance()->stopCamera();
}

void CameraManager::getPreviewImage(CameraImage& image)
{
    CameraAdapter::GetInstance()->getPreviewImage(image);
}

void CameraManager::getImageJson(CameraImage& image)
{
    CameraAdapter::GetInstance()->getImageJson(image);
}

void CameraManager::getImageBufferBase64(std::string& text)
{
    CameraAdapter::GetInstance()->getImageBufferBase64(text);
}

void CameraManager::saveSnapshotBitmap(const std::string& filePath)
{
    CameraAdapter::GetInstance()->saveSnapshotBitmap(filePath);
}

bool CameraManager::saveNewSnapshotImage(const std::string& fileName)
{
    CameraImage frame;
    CameraAdapter::GetInstance()->getImageRgba(frame);
    // The image stays empty when no camera is selected or no frame came. The size test matters
    // because QImage reads the buffer directly: 640 x 480 needs 1228800 bytes, and fewer would
    // make it read past the end.
    if (frame.data.empty() || frame.width <= 0 || frame.height <= 0 ||
        frame.data.size() <
            static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4) {
        return false;
    }
    const QImage image(reinterpret_cast<const uchar*>(frame.data.data()), frame.width, frame.height,
                       frame.width * 4, QImage::Format_ARGB32);
    qDebug().noquote() << "Inside CameraManager::saveNewSnapshotImage with imageFileName = " +
                              QString::fromStdString(fileName);
    // The raw pixels are bottom-up, hence the vertical flip. With no format given, QImage picks
    // one from the file name's extension, unlike saveSnapshotBitmap, which always writes BMP.
    return image.mirrored(false, true).save(QString::fromStdString(fileName));
}

void CameraManager::StartWatchingCameraList()
{
    if (mPollTimer == nullptr) {
        mPollTimer = new ZTimer(0);
    }
    mPollTimer->AddHandler(MakeDelegate(this, &CameraManager::OnCameraListTimer));
    mPollTimer->SetInterval(kWatchIntervalMs);
    mPollTimer->Start();
}

void CameraManager::StopWatchingCameraList()
{
    if (mPollTimer == nullptr) {
        return;
    }
    // The timer is stopped and its handler removed even when the object itself has to stay;
    // CheckCameraList sees the missing handler and does not restart it.
    mPollTimer->Stop();
    mPollTimer->RemoveHandler(MakeDelegate(this, &CameraManager::OnCameraListTimer));
    // The timer belongs to this thread, which may end before the next watch (an engine's worker), so it
    // goes now, unless a handler of its own event is the caller: then a later watch reuses it.
    if (!mInListTimer) {
        delete mPollTimer;
        mPollTimer = nullptr;
    }
}

void CameraManager::RaiseListChanged()
{
    if (mCameraListChanged.HasHandlers()) {
        mCameraListChanged.Raise(*this);
    }
}

void CameraManager::OnCameraListTimer(ZTimer& timer, ZTimerElapsedEventArgs&)
{
    // While this is set, StopWatchingCameraList does not delete the timer. Without it, a list
    // handler that ends the watch would destroy the timer whose event is still running, and
    // CheckCameraList would go on to use it.
    mInListTimer = true;
    CheckCameraList(timer);
    mInListTimer = false;
}

void CameraManager::CheckCameraList(ZTimer& timer)
{
    // The known list can be filled directly, since the adapter leaves it empty when it finds
    // nothing. The event is then raised only once a first camera appears.
    if (mKnownCameras.empty()) {
        getCameraList(mKnownCameras);
        if (!mKnownCameras.empty()) {
            RaiseListChanged();
        }
    } else {
        std::vector<std::string> current;
        // When the enumeration fails or finds no camera, current stays empty; the size test below
        // then clears the known list and raises the event.
        getCameraList(current);
        if (current.size() != mKnownCameras.size()) {
            mKnownCameras = current;
            RaiseListChanged();
        } else if (current.size() > 1 && current != mKnownCameras) {
            // Only a camera that is gone counts; the same cameras in another order do not.
            const bool allStillThere =
                std::all_of(mKnownCameras.begin(), mKnownCameras.end(), [&](const std::string& n) {
                    return std::find(current.begin(), current.end(), n) != current.end();
                });
            if (!allStillThere) {
                mKnownCameras = current;
                RaiseListChanged();
            }
        }
    }
    // A handler may have ended the watch meanwhile.
    if (mPollTimer == &timer && timer.HasHandlers()) {
        timer.Restart();
    }
}
