/*
 * Captures the default sound input on a dedicated thread and passes mono float blocks to a
 * handler. Start creates the thread and blocks until it reports the device open or failed; from
 * then on the thread's event loop turns each readyRead into a handler call. Stop quits that loop,
 * joins the thread and deletes it. mLock covers the owner's state, while mStateLock covers only
 * the opening result passed between the two threads.
 */
#include "platform/audio/QtAudioCapture.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <cstring>
#include <vector>

namespace {

QAudioFormat MonoFormat(int sampleRate, QAudioFormat::SampleType type, int bits)
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleSize(bits);
    format.setSampleType(type);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    return format;
}

} // namespace

// Opens the default input in its own thread and hands every read to the handler there.
class AudioCaptureThread : public QThread
{
public:
    AudioCaptureThread(int sampleRate, IAudioCapture::BlockHandler handler)
        : mSampleRate(sampleRate), mHandler(std::move(handler))
    {
        setObjectName(QStringLiteral("SoundCapture"));
    }

    // Waits until the device is open or has failed.
    bool WaitOpened()
    {
        QMutexLocker locker(&mStateLock);
        // The flag is tested before waiting because the thread may settle before the caller gets
        // here; the loop also absorbs spurious wake-ups.
        while (!mSettled) {
            mSettledCondition.wait(&mStateLock);
        }
        return mOpened;
    }

protected:
    void run() override
    {
        const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
        // Float is what the driver works in; 16-bit integers are the fallback every input offers.
        QAudioFormat format = MonoFormat(mSampleRate, QAudioFormat::Float, 32);
        // A null device skips the fallback and is turned away by the next test, which also catches
        // a rate that neither format supports.
        if (!device.isNull() && !device.isFormatSupported(format)) {
            format = MonoFormat(mSampleRate, QAudioFormat::SignedInt, 16);
        }
        if (device.isNull() || !device.isFormatSupported(format)) {
            qDebug().noquote() << "Sound input: cannot capture mono at" << QString::number(mSampleRate)
                               << "Hz";
            Settle(false);
            return;
        }
        QAudioInput input(device, format);
        // One second of audio, as a ring for the reads.
        input.setBufferSize(mSampleRate * format.bytesPerFrame());
        QIODevice* source = input.start();
        if (source == nullptr || input.error() != QAudio::NoError) {
            qDebug().noquote() << "Sound input: open failed, error" << QString::number(input.error());
            Settle(false);
            return;
        }
        const bool isFloat = format.sampleType() == QAudioFormat::Float;
        // The lambdas hold references to locals of run(), which stay alive because exec() below
        // returns only when capture ends. Having no context object, they run directly on the
        // thread that emits the signal.
        QObject::connect(source, &QIODevice::readyRead, [&] { Read(*source, isFloat); });
        QObject::connect(&input, &QAudioInput::stateChanged, [&](QAudio::State state) {
            // An ordinary stop carries no error and is ignored here; a device failure ends the
            // event loop and with it the thread.
            if (state == QAudio::StoppedState && input.error() != QAudio::NoError) {
                qDebug().noquote() << "Sound input: capture ended, error" << QString::number(input.error());
                quit();
            }
        });
        Settle(true);
        exec();
        input.stop();
    }

private:
    void Settle(bool opened)
    {
        QMutexLocker locker(&mStateLock);
        mOpened = opened;
        mSettled = true;
        mSettledCondition.wakeAll();
    }

    void Read(QIODevice& source, bool isFloat)
    {
        const int sampleBytes = isFloat ? 4 : 2;
        // Appends to what the last read left over. With 16-bit samples, 5 bytes give a count of 2,
        // and the fifth byte stays for the next read.
        mBytes.append(source.readAll());
        const int count = mBytes.size() / sampleBytes;
        if (count == 0) {
            return;
        }
        mSamples.resize(static_cast<std::size_t>(count));
        if (isFloat) {
            std::memcpy(mSamples.data(), mBytes.constData(), static_cast<std::size_t>(count) * 4);
        } else {
            for (int i = 0; i < count; ++i) {
                int16_t value = 0;
                std::memcpy(&value, mBytes.constData() + 2 * i, 2);
                // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; the largest value,
                // 32767, ends just below 1.0.
                mSamples[static_cast<std::size_t>(i)] = static_cast<float>(value) / 32768.0f;
            }
        }
        // A sample split across two reads waits for its other half.
        mBytes.remove(0, count * sampleBytes);
        mHandler(mSamples.data(), mSamples.size());
    }

    const int mSampleRate;
    const IAudioCapture::BlockHandler mHandler;
    QByteArray mBytes;           // capture thread only
    std::vector<float> mSamples; // capture thread only

    QMutex mStateLock;
    QWaitCondition mSettledCondition;
    bool mSettled = false;
    bool mOpened = false;
};

QtAudioCapture::QtAudioCapture() = default;

QtAudioCapture::~QtAudioCapture()
{
    Stop();
}

// Takes no lock itself: mLock is not recursive and the callers already hold it.
bool QtAudioCapture::HasDevice()
{
    const bool present = !QAudioDeviceInfo::availableDevices(QAudio::AudioInput).isEmpty() &&
                         !QAudioDeviceInfo::defaultInputDevice().isNull();
    if (!present && !mUnavailableLogged) {
        qDebug().noquote() << "Sound input: not available";
        mUnavailableLogged = true;
    }
    return present;
}

bool QtAudioCapture::IsAvailable()
{
    QMutexLocker locker(&mLock);
    return HasDevice();
}

QVector<int> QtAudioCapture::SampleRates()
{
    QMutexLocker locker(&mLock);
    if (!HasDevice()) {
        return {};
    }
    return QAudioDeviceInfo::defaultInputDevice().supportedSampleRates().toVector();
}

bool QtAudioCapture::Start(int sampleRate, BlockHandler handler)
{
    // Runs before mLock is taken, since Stop takes the same non-recursive lock.
    Stop();
    QMutexLocker locker(&mLock);
    if (!HasDevice() || sampleRate <= 0) {
        return false;
    }
    auto* thread = new AudioCaptureThread(sampleRate, std::move(handler));
    thread->start();
    if (!thread->WaitOpened()) {
        // A failed open makes run() return, but the thread must have ended before its object may
        // be deleted.
        thread->wait();
        delete thread;
        return false;
    }
    mThread = thread;
    return true;
}

void QtAudioCapture::Stop()
{
    QMutexLocker locker(&mLock);
    if (mThread == nullptr) {
        return;
    }
    // The join waits for a handler call in progress, so the handler itself must not call this: it
    // runs on the thread being joined.
    mThread->quit();
    mThread->wait();
    delete mThread;
    mThread = nullptr;
}

bool QtAudioCapture::IsRunning()
{
    QMutexLocker locker(&mLock);
    // After a device error the thread has finished but mThread stays set until Stop, so the
    // pointer alone would not tell.
    return mThread != nullptr && !mThread->isFinished();
}

std::unique_ptr<IAudioCapture> CreateSystemAudioCapture()
{
    return std::make_unique<QtAudioCapture>();
}
