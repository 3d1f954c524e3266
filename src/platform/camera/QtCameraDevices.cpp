/*
 * Lists, opens and runs one video camera through Qt Multimedia and keeps its frames for callers on
 * other threads. Camera objects are created, driven and deleted on a dedicated thread: each such
 * call is posted as an event to a context object there, and the caller blocks on a semaphore until
 * the work has run. A start loads the camera, chooses one of its offered modes, attaches a video
 * surface and waits for the active status. From then on the surface maps each frame and pushes it
 * into the shared sink, from which the latest frame is read without going through the camera
 * thread. Open has to come before Start, which otherwise returns -1.
 */
#include "platform/camera/QtCameraDevices.h"

#include "core/threads/TsanAnnotations.h"

#include <QAbstractVideoSurface>
#include <QCamera>
#include <QCameraViewfinderSettings>
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QSemaphore>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <cstring>
#include <vector>

namespace {

// How long a camera may take to load or to start before it counts as failed.
constexpr int kCameraStateTimeoutMs = 5000;

// Serves both the offered modes in Start and the delivered frames in present, so a mode and its
// frames get the same format value. RGB32 and ARGB32 fall together, so the two cannot be told
// apart afterwards.
CameraPixelFormat FromVideoFormat(QVideoFrame::PixelFormat format)
{
    switch (format) {
    case QVideoFrame::Format_RGB32:
    case QVideoFrame::Format_ARGB32:
        return CameraPixelFormat::RGB32;
    case QVideoFrame::Format_BGR24:
        return CameraPixelFormat::RGB24;
    case QVideoFrame::Format_NV12:
        return CameraPixelFormat::NV12;
    case QVideoFrame::Format_YUYV:
        return CameraPixelFormat::YUY2;
    case QVideoFrame::Format_Jpeg:
        return CameraPixelFormat::MJPG;
    default:
        return CameraPixelFormat::Other;
    }
}

// Waits on the camera thread until the camera reaches status, or fails after the timeout.
bool WaitForStatus(QCamera& camera, QCamera::Status status)
{
    // statusChanged fires on a change, so a camera already in the wanted status would otherwise
    // sit out the whole timeout.
    if (camera.status() == status) {
        return true;
    }
    // The nested loop keeps this thread dispatching events while it waits; a plain blocking wait
    // would hold up the timer and any queued camera signals.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With the loop as context object, the connection ends when the loop is destroyed, so the
    // lambda's references to locals cannot outlive this call.
    QObject::connect(&camera, &QCamera::statusChanged, &loop, [&](QCamera::Status now) {
        if (now == status) {
            loop.quit();
        }
    });
    QObject::connect(&camera, QOverload<QCamera::Error>::of(&QCamera::error), &loop, &QEventLoop::quit);
    timeout.start(kCameraStateTimeoutMs);
    loop.exec();
    // The loop ends on success, error or timeout alike, so the status is read again to tell them
    // apart.
    return camera.status() == status;
}

} // namespace

// Receives the camera's frames and hands each to the sink.
class CameraVideoSurface : public QAbstractVideoSurface
{
public:
    explicit CameraVideoSurface(CameraFrameSink& sink) : mSink(sink) {}

    QList<QVideoFrame::PixelFormat>
    supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override
    {
        // The pixels are read through mapped memory, so formats are offered just for buffers
        // without a graphics handle.
        if (type != QAbstractVideoBuffer::NoHandle) {
            return {};
        }
        return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32, QVideoFrame::Format_BGR24,
                QVideoFrame::Format_NV12,  QVideoFrame::Format_YUYV,   QVideoFrame::Format_Jpeg};
    }

    bool present(const QVideoFrame& source) override
    {
        // map() is not const, so it needs a frame object of its own; the copy shares the pixel
        // buffer with source.
        QVideoFrame frame(source);
        if (!frame.map(QAbstractVideoBuffer::ReadOnly)) {
            return false;
        }
        CameraRawFrame raw;
        raw.format = FromVideoFormat(frame.pixelFormat());
        // Borrowed from the mapping: the pointer is valid until unmap(), which is why the push
        // comes first.
        raw.data = frame.bits();
        raw.size = static_cast<std::size_t>(frame.mappedBytes());
        raw.width = frame.width();
        raw.height = frame.height();
        raw.stride = frame.bytesPerLine();
        // The converter expects the chroma plane right after the luma plane; some buffers keep it apart.
        std::vector<unsigned char> joined;
        // For 640 x 480 with a stride of 640, chroma is expected at offset 307200. If it lies
        // elsewhere, 307200 luma bytes and 640 x 240 = 153600 chroma bytes are joined into 460800.
        if (raw.format == CameraPixelFormat::NV12 && frame.planeCount() == 2 &&
            frame.bits(1) != frame.bits(0) + static_cast<qint64>(raw.stride) * raw.height) {
            const std::size_t luma = static_cast<std::size_t>(raw.stride) * raw.height;
            const std::size_t chroma = static_cast<std::size_t>(frame.bytesPerLine(1)) * (raw.height / 2);
            if (frame.bytesPerLine(1) == raw.stride) {
                joined.resize(luma + chroma);
                std::memcpy(joined.data(), frame.bits(0), luma);
                std::memcpy(joined.data() + luma, frame.bits(1), chroma);
                raw.data = joined.data();
                raw.size = joined.size();
            }
        }
        mSink.Push(raw);
        frame.unmap();
        // The result of Push is not passed on: a frame the sink refuses still counts as presented,
        // and false is left for a failed mapping.
        return true;
    }

private:
    CameraFrameSink& mSink;
};

namespace {

const QEvent::Type kCameraWorkEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Work for the camera thread; the caller waits on done.
class CameraWorkEvent : public QEvent
{
public:
    // Keeps references, not copies: work and done live in the frame of the posting caller, which
    // stays blocked until Run releases the semaphore.
    CameraWorkEvent(const std::function<void()>& work, QSemaphore& done)
        : QEvent(kCameraWorkEvent), mWork(work), mDone(done)
    {
    }
    void Run()
    {
        ZTsan::AcquireFrom(this);
        mWork();
        // Must stay the last step, because the caller may return at once and destroy both
        // referenced objects.
        mDone.release();
    }

private:
    const std::function<void()>& mWork;
    QSemaphore& mDone;
};

// Runs the work events on the camera thread.
class CameraThreadContext : public QObject
{
public:
    bool event(QEvent* event) override
    {
        // Other events, among them the deferred deletion requested by the destructor, need
        // QObject's own handling.
        if (event->type() != kCameraWorkEvent) {
            return QObject::event(event);
        }
        static_cast<CameraWorkEvent*>(event)->Run();
        return true;
    }
};

} // namespace

QtCameraDevices::QtCameraDevices()
{
    mThread.setObjectName(QStringLiteral("Camera"));
    // Created without a parent, since Qt does not move an object that has one to another thread.
    mContext = new CameraThreadContext;
    mContext->moveToThread(&mThread);
    mThread.start();
}

QtCameraDevices::~QtCameraDevices()
{
    // The camera and its surface have to go on their own thread, while its event loop still runs.
    OnCameraThread([this] { ReleaseCamera(); });
    // Not deleted inside its own call: it goes with the thread's last deferred deletions.
    mContext->deleteLater();
    mThread.quit();
    // A QThread must not be destroyed while it runs, so the destructor waits for the thread to
    // finish.
    mThread.wait();
}

void QtCameraDevices::OnCameraThread(const std::function<void()>& work)
{
    // Posting from the camera thread itself would deadlock: it would wait for an event that it
    // alone can process.
    if (QThread::currentThread() == &mThread) {
        work();
        return;
    }
    QSemaphore done;
    auto* event = new CameraWorkEvent(work, done);
    ZTsan::ReleaseTo(event);
    QCoreApplication::postEvent(mContext, event);
    // Waits without a time limit, which keeps work and done valid for the event.
    done.acquire();
}

void QtCameraDevices::ReleaseCamera()
{
    if (mCamera != nullptr) {
        mCamera->stop();
        mCamera->unload();
    }
    // The camera goes before the surface it delivers to, so it never holds a deleted viewfinder.
    // Both pointers may be null here, and resetting them makes a repeated release harmless.
    delete mCamera;
    mCamera = nullptr;
    delete mSurface;
    mSurface = nullptr;
}

bool QtCameraDevices::ListCameras(QStringList& names)
{
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    // The list is polled: said once until a camera comes.
    if (cameras.isEmpty() && !mUnavailableLogged) {
        qInfo() << "Camera capture: no camera found, capture is not available";
    }
    // Cleared as soon as a camera is found, so losing the last one later is logged again.
    mUnavailableLogged = cameras.isEmpty();
    mCameras = cameras;
    names.clear();
    for (const QCameraInfo& info : cameras) {
        names << info.description();
    }
    return true;
}

bool QtCameraDevices::Open(int index)
{
    // Lets Open work without an earlier ListCameras call.
    if (mCameras.isEmpty()) {
        mCameras = QCameraInfo::availableCameras();
    }
    // The camera is opened by its device name, so a camera that came or went since the enumeration
    // cannot shift the selection onto another one.
    const QCameraInfo info = index >= 0 && index < mCameras.size() ? mCameras.at(index) : QCameraInfo();
    mSink.Clear();
    bool opened = false;
    OnCameraThread([&] {
        // Runs before the index is judged, so a failed Open also closes the previously opened
        // camera.
        ReleaseCamera();
        if (info.isNull()) {
            return;
        }
        mCamera = new QCamera(info);
        opened = mCamera->isAvailable();
    });
    if (!opened) {
        qInfo().noquote() << QStringLiteral("Camera capture: camera %1 is not available").arg(index);
    }
    return opened;
}

void QtCameraDevices::Close()
{
    OnCameraThread([this] { ReleaseCamera(); });
    // Cleared after the release, so a frame delivered while the camera was shutting down does not
    // remain.
    mSink.Clear();
}

int QtCameraDevices::Start()
{
    // Stays -1 on each early return below; the steps in the work overwrite it only after the
    // camera was told to start.
    int result = -1;
    OnCameraThread([&] {
        if (mCamera == nullptr) {
            return;
        }
        // The supported settings can be queried once the camera is loaded, so loading precedes the
        // choice of a mode.
        mCamera->load();
        if (!WaitForStatus(*mCamera, QCamera::LoadedStatus)) {
            qWarning().noquote() << "Camera capture: the camera did not load:" << mCamera->errorString();
            return;
        }
        const QList<QCameraViewfinderSettings> offered = mCamera->supportedViewfinderSettings();
        std::vector<CameraMode> modes;
        for (const QCameraViewfinderSettings& settings : offered) {
            modes.push_back({FromVideoFormat(settings.pixelFormat()), settings.resolution().width(),
                             settings.resolution().height()});
        }
        CameraMode chosen;
        if (!ChooseCameraMode(modes, chosen)) {
            qWarning() << "ERROR: Unable to connect to camera - No Supported Media Type";
            mCamera->unload();
            return;
        }
        // Finds the Qt settings behind the chosen mode. Several may share format and size, for
        // example with different frame rates; the first one offered is taken.
        for (const QCameraViewfinderSettings& settings : offered) {
            if (FromVideoFormat(settings.pixelFormat()) == chosen.format &&
                settings.resolution() == QSize(chosen.width, chosen.height)) {
                mCamera->setViewfinderSettings(settings);
                break;
            }
        }
        qInfo().noquote() << QStringLiteral("bestFit [%1 %2]").arg(chosen.width).arg(chosen.height);
        // Created on the camera thread at the first start and reused by later ones until
        // ReleaseCamera deletes it.
        if (mSurface == nullptr) {
            mSurface = new CameraVideoSurface(mSink);
        }
        mCamera->setViewfinder(mSurface);
        mCamera->start();
        result = WaitForStatus(*mCamera, QCamera::ActiveStatus) ? 0 : -1;
        if (result != 0) {
            qWarning().noquote() << "Camera capture: the camera did not start:" << mCamera->errorString();
        }
    });
    return result;
}

void QtCameraDevices::Stop()
{
    // The camera stays open and the sink is not cleared, so Start can follow without another Open.
    OnCameraThread([this] {
        if (mCamera != nullptr) {
            mCamera->stop();
        }
    });
}

bool QtCameraDevices::LatestFrame(CameraFrame& frame)
{
    return mSink.Latest(frame);
}

std::unique_ptr<ICameraDevices> CreateSystemCameraDevices()
{
    return std::make_unique<QtCameraDevices>();
}
