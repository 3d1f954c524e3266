#pragma once

// The sensor ids of a wireless device's channels, gathered before its interface object is made.
class ISensorChannelIDAcquirer
{
public:
    virtual ~ISensorChannelIDAcquirer() = default;
    virtual bool IsComplete() const = 0;
    virtual int GetChannelCount() const = 0;
    // -1 for an index outside the channel count.
    virtual int GetChannelSensorId(int index) const = 0;
};
