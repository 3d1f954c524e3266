/*
 * Turns captured audio blocks into a queue of values with levels, which ReadSamples empties. Level
 * mode queues one RMS reading per sample period; frame mode queues the samples themselves and
 * hands out the newest whole frame, free-running or started by a trigger. mControl serialises the
 * calls that start, stop or reconfigure the capture, while mMutex guards the state shared with
 * OnBlock. Where both are needed, mControl is taken first. The capture is started and stopped
 * without mMutex held, because OnBlock needs that mutex to finish a block.
 */
#include "drivers/onboard/OnBoardSoundDriver.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace {

// Level mode always captures at this rate; the sample period only paces the output.
constexpr int kLevelModeRate = 44100;
// The fastest capture a frame may ask for, and the longest frame: together they bound a frame's memory.
constexpr int kMaxCaptureRate = 192000;
constexpr double kMaxFrameDuration = 10.0;
constexpr double kMaxSamplePeriod = 86400.0;
// Level readings waiting for a reader; beyond this the oldest quarter goes.
constexpr int kMaxQueuedLevels = 1 << 20;
// The zero point of the level scales: a full-scale RMS of 1.0 lies 60 above it in both modes.
constexpr double kLevelFloor = 1e-6;

// The whole part of x, where a value a rounding error below a whole number counts as that number
// (1 / (1 / r) is not always r again in binary floating point).
int64_t WholePart(double x)
{
    // The nudge is relative, so 999.9999999999999 counts as 1000 while 999.5 still gives 999.
    return static_cast<int64_t>(std::floor(x * (1.0 + 1e-12)));
}

bool ValidPeriod(double period)
{
    // The shortest period is 1/192000 s, with a small tolerance for rounding; zero and negative
    // periods fail the same comparison.
    return std::isfinite(period) && period * kMaxCaptureRate >= 1.0 - 1e-9 && period <= kMaxSamplePeriod;
}

int FrameCaptureRate(double period)
{
    // A period of 0.001 s gives 1000 samples per second; one clearly above a second gives 0, which
    // StartCapture refuses.
    return static_cast<int>(WholePart(1.0 / period));
}

int32_t SamplesPerFrame(double period, double frameDuration)
{
    // The rate is cut to a whole number before the multiplication: 0.001 s and a frame of 0.5 s
    // give 1000 * 0.5 = 500 samples. Within the limits above the result is at most 1920000 and
    // fits the type.
    return static_cast<int32_t>(WholePart(static_cast<double>(FrameCaptureRate(period)) * frameDuration));
}

double Rms(const float* samples, std::size_t count)
{
    if (count == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

double LevelModeLevel(double rms)
{
    // Takes the ratio of amplitudes, not of powers: an RMS of 0.01 gives 40. At or below the floor
    // the level is 0.
    return 10.0 * std::log10(std::max(rms, kLevelFloor) / kLevelFloor);
}

double FrameBlockLevel(double rms)
{
    // Squares the RMS first, so 0.01 gives 20 here against 40 in level mode, and everything up to
    // 0.001 gives 0.
    return 10.0 * std::log10(std::max(rms * rms, kLevelFloor) / kLevelFloor);
}

double SampleLevel(float sample)
{
    // Has no floor: a zero sample would give minus infinity, so FrameBlock does not call this for
    // zeros.
    return 10.0 * std::log10(std::fabs(static_cast<double>(sample)) / kLevelFloor);
}

// Audio beyond full scale is clipped as a converter would; a sample that is not a number is silence.
float Clipped(float sample)
{
    // Must come before the clamp, since std::max(-1.0f, NaN) returns -1 and would turn silence
    // into a full-scale sample.
    if (std::isnan(sample)) {
        return 0.0f;
    }
    return std::min(1.0f, std::max(-1.0f, sample));
}

} // namespace

OnBoardSoundDriver::OnBoardSoundDriver(std::unique_ptr<IAudioCapture> capture) : mCapture(std::move(capture))
{
    QMutexLocker control(&mControl);
    Reset();
    // The capture stands where a capture thread of its own would: its creation is traced the same way.
    qDebug() << "OnBoardSoundDriver::SoundSamplingThread::SoundSamplingThread"
             << " : " << static_cast<const void*>(mCapture.get());
}

OnBoardSoundDriver::~OnBoardSoundDriver()
{
    // The capture's callback holds a pointer to this driver, so the capture is stopped and
    // destroyed before the other members go.
    QMutexLocker control(&mControl);
    StopCapture();
    mCapture.reset();
}

void OnBoardSoundDriver::SetAudioCapture(std::unique_ptr<IAudioCapture> capture)
{
    QMutexLocker control(&mControl);
    StopCapture();
    mCapture = std::move(capture);
    Reset();
}

bool OnBoardSoundDriver::StartSampling(double samplePeriod)
{
    QMutexLocker control(&mControl);
    {
        // This scope ends before ApplySamplePeriod, which takes mMutex itself.
        QMutexLocker locker(&mMutex);
        qDebug().noquote() << "OnBoardSoundDriver::StartSampling"
                           << " Rate: " + QString::number(1.0 / samplePeriod)
                           << "Frame: " + QString::number(mFrameDuration)
                           << " Frame Mode: " + QString::number(mFrameMode ? 1 : 0);
    }
    if (!ValidPeriod(samplePeriod)) {
        qDebug().noquote() << "OnBoardSoundDriver: sample period refused:" << QString::number(samplePeriod);
        return false;
    }
    // A running stream keeps its period; SetSamplePeriod is the call that changes it.
    if (mSampling) {
        return true;
    }
    ApplySamplePeriod(samplePeriod);
    // Sampling counts as on whatever StartCapture returns. Without a capture, reads succeed and
    // append nothing.
    StartCapture();
    mSampling = true;
    return true;
}

bool OnBoardSoundDriver::StopSampling()
{
    QMutexLocker control(&mControl);
    if (!mSampling) {
        return true;
    }
    StopCapture();
    mSampling = false;
    {
        QMutexLocker locker(&mMutex);
        mFrameRemaining = 0;
    }
    qDebug().noquote() << "OnBoardSoundDriver::StopSampling";
    return true;
}

// While stopped, appends the last level reading once per call. While sampling, level mode takes
// the whole queue, and frame mode appends nothing until a full frame is there.
bool OnBoardSoundDriver::ReadSamples(std::vector<SoundSample>& samples)
{
    QMutexLocker control(&mControl);
    QMutexLocker locker(&mMutex);
    if (!mSampling) {
        samples.push_back({mLastValue, mLastLevel});
        return true;
    }
    QVector<SoundQueueEntry> taken;
    if (!mFrameMode) {
        taken.swap(mQueue);
    } else if (mQueue.size() >= mSamplesPerFrame) {
        // With frames of 4096 and 5000 entries queued, the last 4096 are taken and the 904 older
        // ones are dropped.
        taken = mQueue.mid(mQueue.size() - mSamplesPerFrame);
        mQueue.clear();
    }
    samples.reserve(samples.size() + static_cast<std::size_t>(taken.size()));
    for (const SoundQueueEntry& entry : taken) {
        // Captured audio is clipped on arrival, so this guards the queue itself.
        if (!(entry.value >= -1.0f && entry.value <= 1.0f)) {
            qDebug().noquote() << "#### wrong value: " + QString::number(entry.value) + ", " +
                                      QString::number(mCapturedSamples);
            continue;
        }
        samples.push_back({entry.value, entry.level});
    }
    return true;
}

bool OnBoardSoundDriver::IsDeviceAvailable()
{
    QMutexLocker control(&mControl);
    return mCapture && mCapture->IsAvailable();
}

void OnBoardSoundDriver::SetFrameSampling(double frameDuration, double samplePeriod)
{
    // The second test is negated so that a NaN duration is refused too.
    if (!ValidPeriod(samplePeriod) || !(frameDuration <= kMaxFrameDuration)) {
        qDebug().noquote() << "OnBoardSoundDriver: frame sampling refused: frame"
                           << QString::number(frameDuration) << "period" << QString::number(samplePeriod);
        return;
    }
    QMutexLocker control(&mControl);
    StopCapture();
    {
        QMutexLocker locker(&mMutex);
        mFrameDuration = frameDuration;
    }
    ApplySamplePeriod(samplePeriod);
    {
        QMutexLocker locker(&mMutex);
        // A duration of zero or less leaves the mode as it was; Reset is what returns the driver
        // to level mode.
        if (mFrameDuration > 0.0) {
            mFrameMode = true;
            mSamplesPerFrame = SamplesPerFrame(samplePeriod, mFrameDuration);
        }
        mQueue.clear();
        mFrameRemaining = 0;
    }
    if (mSampling) {
        StartCapture();
    }
}

// Takes effect at the next block without restarting the capture. A triggered frame still being
// filled gets no more samples, and the search for a trigger begins again.
void OnBoardSoundDriver::SetTrigger(int triggerKind, double triggerLevel)
{
    QMutexLocker locker(&mMutex);
    mTriggerLevel = triggerLevel;
    mTriggerKind = triggerKind;
    mFrameRemaining = 0;
}

void OnBoardSoundDriver::SetSamplePeriod(double samplePeriod)
{
    if (!ValidPeriod(samplePeriod)) {
        qDebug().noquote() << "OnBoardSoundDriver: sample period refused:" << QString::number(samplePeriod);
        return;
    }
    QMutexLocker control(&mControl);
    // The capture has to be restarted because in frame mode its rate follows from the period.
    StopCapture();
    ApplySamplePeriod(samplePeriod);
    if (mSampling) {
        StartCapture();
    }
}

bool OnBoardSoundDriver::Connect()
{
    qDebug().noquote() << "OnBoardSoundDriver::Connect() + Reset()";
    QMutexLocker control(&mControl);
    StopCapture();
    Reset();
    return true;
}

bool OnBoardSoundDriver::Disconnect()
{
    qDebug().noquote() << "OnBoardSoundDriver::Disconnect()";
    // StopSampling takes mControl itself, so it is called before the lock below.
    StopSampling();
    QMutexLocker control(&mControl);
    StopCapture();
    Reset();
    return true;
}

bool OnBoardSoundDriver::IsFrameMode()
{
    QMutexLocker locker(&mMutex);
    return mFrameMode;
}

// Callers hold mControl, but not mMutex, and have stopped any running capture.
void OnBoardSoundDriver::Reset()
{
    mSampling = false;
    {
        QMutexLocker locker(&mMutex);
        mTriggerKind = 1;
        mFrameRemaining = 0;
        mFrameDuration = 0.0;
        mLastValue = 0.0;
        mLastLevel = 0.0;
        mFrameMode = false;
        mNextSampleTime = 0.0;
        mSamplesPerFrame = 4096;
    }
    // Also empties the queue. The frame duration is already 0 here, so the 4096 samples per frame
    // set above stay.
    ApplySamplePeriod(1.0);
}

void OnBoardSoundDriver::ApplySamplePeriod(double samplePeriod)
{
    QMutexLocker locker(&mMutex);
    mSamplePeriod = samplePeriod;
    if (mFrameDuration > 0.0) {
        mSamplesPerFrame = SamplesPerFrame(samplePeriod, mFrameDuration);
    }
    mQueue.clear();
    mFrameRemaining = 0;
}

bool OnBoardSoundDriver::StartCapture()
{
    int rate = kLevelModeRate;
    {
        QMutexLocker locker(&mMutex);
        if (mFrameMode) {
            rate = FrameCaptureRate(mSamplePeriod);
        }
        // The sample count and the rate together are the clock of level mode, so both are set
        // afresh before the first block can arrive.
        mCapturedSamples = 0;
        mCaptureRate = rate;
        // The first level reading is due one period after the start.
        mNextSampleTime = mSamplePeriod * 1000.0;
    }
    if (!mCapture) {
        return false;
    }
    // In frame mode a period above a second ends here with a rate of 0.
    if (rate < 1 || rate > kMaxCaptureRate) {
        qDebug().noquote() << "OnBoardSoundDriver: capture rate refused:" << QString::number(rate);
        return false;
    }
    return mCapture->Start(rate,
                           [this](const float* samples, std::size_t count) { OnBlock(samples, count); });
}

void OnBoardSoundDriver::StopCapture()
{
    if (mCapture) {
        mCapture->Stop();
    }
}

// Entry point for captured audio. mMutex is held for the whole block, so LevelBlock, FrameBlock
// and Append rely on it and must not lock again.
void OnBoardSoundDriver::OnBlock(const float* samples, std::size_t count)
{
    QMutexLocker locker(&mMutex);
    mBlock.resize(count);
    std::transform(samples, samples + count, mBlock.begin(), Clipped);
    mCapturedSamples += static_cast<int64_t>(count);
    if (mFrameMode) {
        FrameBlock(mBlock.data(), count);
    } else {
        LevelBlock(mBlock.data(), count);
    }
}

void OnBoardSoundDriver::LevelBlock(const float* block, std::size_t count)
{
    if (count == 0) {
        return;
    }
    const double rms = Rms(block, count);
    const double level = LevelModeLevel(rms);
    // Time in milliseconds comes from the samples counted, not from a system clock: 4410 samples
    // at 44100 are 100 ms. With a period of 0.05 s such a first block yields two equal readings,
    // for 50 and 100 ms. With a period longer than a block, a reading describes only the block in
    // which it fell due.
    const double now = static_cast<double>(mCapturedSamples) * 1000.0 / mCaptureRate;
    // After a stall every reading that fell due gets the same values.
    while (now >= mNextSampleTime) {
        mNextSampleTime += mSamplePeriod * 1000.0;
        if (mQueue.size() >= kMaxQueuedLevels) {
            if (!mQueueFullLogged) {
                qDebug().noquote() << "OnBoardSoundDriver: nobody reads the sound levels, oldest dropped";
                mQueueFullLogged = true;
            }
            // Dropping 262144 entries at once keeps the costly removal at the front rare.
            mQueue.remove(0, kMaxQueuedLevels / 4);
        }
        mQueue.append({static_cast<float>(rms), static_cast<float>(level)});
        mLastValue = rms;
        mLastLevel = level;
    }
}

// Trigger kind 1 runs freely, 2 fires on a rise through the level and 3 on a fall; another kind
// queues nothing new once an unfinished frame is filled.
void OnBoardSoundDriver::FrameBlock(const float* block, std::size_t count)
{
    const int64_t size = static_cast<int64_t>(count);
    const int64_t frame = mSamplesPerFrame;
    const float blockLevel = static_cast<float>(FrameBlockLevel(Rms(block, count)));
    if (mTriggerKind == 1) {
        float running = blockLevel;
        // Samples before the newest frame's worth of the block are skipped, as no read could
        // return them.
        for (int64_t i = std::max<int64_t>(0, size - frame); i < size; ++i) {
            // A zero sample has no finite level, so it repeats the level of the last sample that
            // was not zero, or the block's level at the start.
            if (block[i] != 0.0f) {
                running = static_cast<float>(SampleLevel(block[i]));
            }
            Append(block[i], running);
        }
    } else if (mFrameRemaining > 0) {
        const int64_t take = std::min<int64_t>(size, mFrameRemaining);
        for (int64_t i = 0; i < take; ++i) {
            Append(block[i], blockLevel);
        }
        // With a frame of 1000 and a trigger at index 100 of a 480-sample block, 380 samples are
        // queued and 620 remain; the next two blocks bring that to 140 and then 0.
        mFrameRemaining = static_cast<int32_t>(std::max<int64_t>(0, mFrameRemaining - size));
    } else {
        for (int64_t i = 1; i < size; ++i) {
            const double previous = block[i - 1];
            const double current = block[i];
            // The earlier sample may lie exactly on the level but the later one must be past it,
            // so a signal resting on the level does not fire.
            const bool fires = (mTriggerKind == 2 && previous <= mTriggerLevel && current > mTriggerLevel) ||
                               (mTriggerKind == 3 && previous >= mTriggerLevel && current < mTriggerLevel);
            if (!fires) {
                continue;
            }
            if (size - i < frame) {
                mFrameRemaining = static_cast<int32_t>(frame - (size - i));
                // A frame that continues into later blocks starts from an empty queue. Otherwise
                // old entries would make up the count and ReadSamples would return a mix of old
                // audio and a half-filled frame.
                mQueue.clear();
            }
            const int64_t end = std::min(size, i + frame);
            for (int64_t j = i; j < end; ++j) {
                Append(block[j], blockLevel);
            }
            // One trigger per block is enough: the frame begun here already takes the samples that
            // follow.
            break;
        }
    }
    // Only the newest frame is ever read: older entries are let go in batches.
    if (mQueue.size() > 2 * frame) {
        mQueue.remove(0, mQueue.size() - static_cast<int>(frame));
    }
}

void OnBoardSoundDriver::Append(float value, float level)
{
    mQueue.append({value, level});
}
