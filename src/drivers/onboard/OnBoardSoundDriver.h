#pragma once

#include "drivers/api/ISoundDriver.h"
#include "platform/audio/IAudioCapture.h"

#include <QMutex>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

// The computer's microphone as a sound driver: a level (RMS and dB) at a fixed sample period, or the
// waveform in free-running or level-triggered frames. Blocks arrive on the capture's thread and fill a
// queue that ReadSamples empties on the caller's thread.
class OnBoardSoundDriver : public ISoundDriver
{
public:
    // One queued reading, single precision as captured.
    struct SoundQueueEntry
    {
        float value = 0.0f;
        float level = 0.0f;
    };

    explicit OnBoardSoundDriver(std::unique_ptr<IAudioCapture> capture);
    // Stops the capture and waits for its thread before going.
    ~OnBoardSoundDriver() override;

    // Puts another capture in place (tests: a simulated input); sampling stops and the driver resets.
    void SetAudioCapture(std::unique_ptr<IAudioCapture> capture);

    bool StartSampling(double samplePeriod) override;
    bool StopSampling() override;
    bool ReadSamples(std::vector<SoundSample>& samples) override;
    bool IsDeviceAvailable() override;
    void SetFrameSampling(double frameDuration, double samplePeriod) override;
    void SetTrigger(int triggerKind, double triggerLevel) override;
    void SetSamplePeriod(double samplePeriod) override;
    bool Connect() override;
    bool Disconnect() override;
    virtual bool IsFrameMode();

private:
    void Reset();                                           // under mControl
    bool StartCapture();                                    // under mControl, not mMutex
    void StopCapture();                                     // under mControl, not mMutex
    void ApplySamplePeriod(double samplePeriod);            // under mControl, capture stopped
    void OnBlock(const float* samples, std::size_t count);  // capture thread
    void LevelBlock(const float* block, std::size_t count); // under mMutex
    void FrameBlock(const float* block, std::size_t count); // under mMutex
    void Append(float value, float level);                  // under mMutex

    // Serialises the operations that start, stop or reconfigure capture; taken before mMutex.
    QMutex mControl;
    std::unique_ptr<IAudioCapture> mCapture;
    bool mSampling = false;

    // Guards everything below: the capture thread's block handler holds it per block.
    QMutex mMutex;
    QVector<SoundQueueEntry> mQueue;
    int32_t mFrameRemaining = 0;
    bool mFrameMode = false;
    double mLastValue = 0.0;
    double mLastLevel = 0.0;
    double mSamplePeriod = 1.0;
    double mFrameDuration = 0.0;
    int32_t mSamplesPerFrame = 4096;
    int32_t mTriggerKind = 1;
    double mTriggerLevel = 0.0;
    // Level mode: the audio clock of the running capture (samples since its start) and when the next
    // entry is due on it, in ms.
    int64_t mCapturedSamples = 0;
    int mCaptureRate = 0;
    double mNextSampleTime = 0.0;
    bool mQueueFullLogged = false;
    std::vector<float> mBlock; // the current block, clipped to full scale
};
