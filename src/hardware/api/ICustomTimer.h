#pragma once

#include <cstdint>

namespace Halyx {

class IInterfaceChannel;
class IMeasurement;

// A user-built timer: a sequence of (channel, transition) tests whose completion yields one value.
// The page and the digital interface read and edit the sequence through it.
class ICustomTimer
{
public:
    virtual int GetTestCount() const { return 0; }
    // The test's channel (null = any channel) and event kind; false when index is out of range.
    virtual bool GetTest(int /*index*/, IInterfaceChannel*& /*channel*/, int32_t& /*kind*/) const
    {
        return false;
    }
    // Appends a test and has the digital interface re-check the timers' availability.
    virtual bool AddTest(IInterfaceChannel* /*channel*/, int32_t /*kind*/) { return true; }
    // Empties the sequence and puts every option and counter back to its default.
    virtual bool ClearTests() { return true; }
    virtual IMeasurement* GetMeasurement() const { return nullptr; }
    // Binds the channel to every test that names its number.
    virtual void SetTestChannel(int32_t /*channelNumber*/, IInterfaceChannel* /*channel*/) {}
    virtual bool IsMeasurementAvailable() const { return false; }
    // Destroys the timer's macro with its test sequence.
    virtual ~ICustomTimer() = default;
};

} // namespace Halyx
