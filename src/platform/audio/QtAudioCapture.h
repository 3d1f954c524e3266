#pragma once

#include "platform/audio/IAudioCapture.h"

#include <QMutex>

class AudioCaptureThread;

// The default sound input on the multimedia library. Each start opens the device anew on a thread of
// its own, whose event loop reads the samples as they arrive; stop ends that loop and joins the thread.
class QtAudioCapture : public IAudioCapture
{
public:
    QtAudioCapture();
    ~QtAudioCapture() override;

    bool IsAvailable() override;
    QVector<int> SampleRates() override;
    bool Start(int sampleRate, BlockHandler handler) override;
    void Stop() override;
    bool IsRunning() override;

private:
    bool HasDevice(); // under mLock

    QMutex mLock;
    AudioCaptureThread* mThread = nullptr; // owned
    bool mUnavailableLogged = false;
};
