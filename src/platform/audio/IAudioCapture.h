#pragma once

#include <QVector>

#include <cstddef>
#include <functional>
#include <memory>

// The computer's default sound input: mono 32-bit float samples at a chosen rate, delivered in blocks
// of about 20 ms to a handler on the capture's own thread.
class IAudioCapture
{
public:
    // Samples of one block, full scale ±1.0; the pointer is valid only during the call.
    using BlockHandler = std::function<void(const float* samples, std::size_t count)>;

    virtual ~IAudioCapture() = default;
    // Whether a capture device exists; the first "no" is logged once.
    virtual bool IsAvailable() = 0;
    // The sample rates the default device offers; empty without a device.
    virtual QVector<int> SampleRates() = 0;
    // Opens the default device at sampleRate and starts delivering blocks; false (logged) when no
    // device or the format cannot be opened. A running capture is stopped first.
    virtual bool Start(int sampleRate, BlockHandler handler) = 0;
    // Stops capture and closes the device; once it returns, no handler call runs or follows.
    virtual void Stop() = 0;
    virtual bool IsRunning() = 0;
};

// The system's sound input on the multimedia library.
std::unique_ptr<IAudioCapture> CreateSystemAudioCapture();
