#pragma once

#include "platform/audio/IAudioCapture.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// A microphone behind the sound-input layer. Sound played while it captures reaches the handler from
// the device's own thread in blocks (20 ms of audio unless told otherwise); sound played while it does
// not capture is lost, as in a room. A continuous tone is paced at real time, like a live input.
class SimulatedSoundInput : public IAudioCapture
{
public:
    SimulatedSoundInput() = default;
    ~SimulatedSoundInput() override;

    // Device state.
    void SetAvailable(bool available);
    // Samples per block; 0 = 20 ms at the capture rate.
    void SetBlockSize(std::size_t samples);
    // The rate the device was last opened at; 0 before the first start.
    int OpenedRate() const;

    // Queues sound for capture; false (and the sound is lost) while the device does not capture.
    bool Play(const std::vector<float>& samples);
    // Repeats the sound until capture stops, one block per block duration.
    bool PlayContinuously(const std::vector<float>& samples);
    // Waits until every played sample has reached the handler; false at the deadline.
    bool WaitDelivered(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    bool IsAvailable() override;
    QVector<int> SampleRates() override;
    bool Start(int sampleRate, BlockHandler handler) override;
    void Stop() override;
    bool IsRunning() override;

private:
    void Run();                    // the device's thread
    std::size_t BlockSize() const; // under mLock

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    bool mAvailable = true;
    std::size_t mBlockSize = 0;
    int mRate = 0;
    bool mRunning = false;
    bool mStop = false;
    BlockHandler mHandler;      // read by the device's thread only while it runs
    std::deque<float> mPending; // played, not yet delivered
    std::size_t mInFlight = 0;  // taken from mPending, handler not yet returned
    std::vector<float> mTone;   // repeated while capture runs; empty = none
    std::size_t mTonePosition = 0;
    std::thread mThread;
};

// Test waveforms, full scale ±1.0.
namespace SoundWaves {
std::vector<float> Silence(std::size_t count);
std::vector<float> Sine(double amplitude, double frequency, int sampleRate, std::size_t count);
std::vector<float> Square(double amplitude, double frequency, int sampleRate, std::size_t count);
// count values from first to last, both included.
std::vector<float> Ramp(double first, double last, std::size_t count);
std::vector<float> Concat(std::vector<float> head, const std::vector<float>& tail);
} // namespace SoundWaves
