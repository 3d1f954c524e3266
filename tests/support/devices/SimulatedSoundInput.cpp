/*
 * Delivers test sound to a capture handler from a separate thread, and generates the waveforms to
 * play. Play appends to a queue and PlayContinuously sets a repeating tone; Run cuts the queue
 * into blocks and refills it from the tone when it is empty. One mutex guards the shared state,
 * and one condition variable wakes both the thread and those waiting for delivery. Start must
 * succeed before sound is played.
 */
#include "support/devices/SimulatedSoundInput.h"

#include <algorithm>
#include <cmath>

SimulatedSoundInput::~SimulatedSoundInput()
{
    // The thread must be joined here, since destroying a joinable std::thread ends the program.
    Stop();
}

void SimulatedSoundInput::SetAvailable(bool available)
{
    std::lock_guard<std::mutex> lock(mLock);
    mAvailable = available;
}

void SimulatedSoundInput::SetBlockSize(std::size_t samples)
{
    std::lock_guard<std::mutex> lock(mLock);
    mBlockSize = samples;
}

int SimulatedSoundInput::OpenedRate() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mRate;
}

bool SimulatedSoundInput::Play(const std::vector<float>& samples)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mRunning) {
        return false;
    }
    mPending.insert(mPending.end(), samples.begin(), samples.end());
    mChanged.notify_all();
    return true;
}

bool SimulatedSoundInput::PlayContinuously(const std::vector<float>& samples)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mRunning) {
        return false;
    }
    // Replaces an earlier tone and starts at its first sample; sound already queued is delivered
    // first.
    mTone = samples;
    mTonePosition = 0;
    mChanged.notify_all();
    return true;
}

bool SimulatedSoundInput::WaitDelivered(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mLock);
    // An empty queue is not enough: Run removes a block before the handler has seen it, and
    // mInFlight covers that gap.
    return mChanged.wait_for(lock, timeout, [this] { return mPending.empty() && mInFlight == 0; });
}

bool SimulatedSoundInput::IsAvailable()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mAvailable;
}

QVector<int> SimulatedSoundInput::SampleRates()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mAvailable) {
        return {};
    }
    return {8000, 11025, 16000, 22050, 44100, 48000, 96000};
}

bool SimulatedSoundInput::Start(int sampleRate, BlockHandler handler)
{
    // Stop takes the lock itself, so it must run before the lock is taken here. A running capture
    // ends even if this start then fails.
    Stop();
    std::lock_guard<std::mutex> lock(mLock);
    if (!mAvailable || sampleRate <= 0) {
        return false;
    }
    mRate = sampleRate;
    mHandler = std::move(handler);
    mStop = false;
    mRunning = true;
    mThread = std::thread([this] { Run(); });
    return true;
}

void SimulatedSoundInput::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mThread.joinable()) {
            return;
        }
        mStop = true;
        mChanged.notify_all();
    }
    // Joined without the lock, because Run needs it to see mStop and leave. The handler must not
    // call Stop, as a thread cannot join itself.
    mThread.join();
    std::lock_guard<std::mutex> lock(mLock);
    mRunning = false;
    mHandler = nullptr;
    mPending.clear();
    mTone.clear();
    mChanged.notify_all();
}

bool SimulatedSoundInput::IsRunning()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mRunning;
}

std::size_t SimulatedSoundInput::BlockSize() const
{
    // 44100 Hz gives 882 samples. The minimum of 1 keeps rates below 50 from producing empty
    // blocks.
    return mBlockSize > 0 ? mBlockSize : std::max<std::size_t>(1, static_cast<std::size_t>(mRate) / 50);
}

void SimulatedSoundInput::Run()
{
    std::vector<float> block;
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStop) {
        const std::size_t size = BlockSize();
        if (mPending.empty() && !mTone.empty()) {
            // A live tone arrives one block per block duration.
            const auto blockTime = std::chrono::microseconds(static_cast<long long>(size) * 1000000 / mRate);
            // Waits one block's duration, 20000 µs for 960 samples at 48000 Hz. Stopping or newly
            // queued sound ends the wait early, and queued sound goes ahead of the tone.
            if (mChanged.wait_for(lock, blockTime, [this] { return mStop || !mPending.empty(); })) {
                continue;
            }
            for (std::size_t i = 0; i < size; ++i) {
                mPending.push_back(mTone[mTonePosition]);
                mTonePosition = (mTonePosition + 1) % mTone.size();
            }
        }
        if (mPending.empty()) {
            mChanged.wait(lock, [this] { return mStop || !mPending.empty() || !mTone.empty(); });
            continue;
        }
        // The last block may be short: 2000 queued samples at a block size of 882 leave as 882,
        // 882 and 236.
        const std::size_t count = std::min(size, mPending.size());
        block.assign(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(count));
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(count));
        mInFlight = count;
        // The handler runs unlocked, so sound can be queued meanwhile.
        lock.unlock();
        mHandler(block.data(), block.size());
        lock.lock();
        mInFlight = 0;
        mChanged.notify_all();
    }
}

namespace SoundWaves {

std::vector<float> Silence(std::size_t count)
{
    return std::vector<float>(count, 0.0f);
}

std::vector<float> Sine(double amplitude, double frequency, int sampleRate, std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / sampleRate));
    }
    return samples;
}

std::vector<float> Square(double amplitude, double frequency, int sampleRate, std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase is the fraction of the current period. At 1000 Hz and 8000 samples per second,
        // samples 0 to 3 are positive and 4 to 7 negative.
        const double phase = std::fmod(frequency * i / sampleRate, 1.0);
        samples[i] = static_cast<float>(phase < 0.5 ? amplitude : -amplitude);
    }
    return samples;
}

std::vector<float> Ramp(double first, double last, std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Five values from 0 to 1 are 0, 0.25, 0.5, 0.75 and 1. A single value is first, which
        // avoids dividing by zero.
        samples[i] = static_cast<float>(count < 2 ? first : first + (last - first) * i / (count - 1));
    }
    return samples;
}

std::vector<float> Concat(std::vector<float> head, const std::vector<float>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace SoundWaves
