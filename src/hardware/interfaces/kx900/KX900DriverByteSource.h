/*
 * Adapts the driver's sample FIFO to the interface the block decoder polls, passing each call
 * straight through; the driver must outlive this object.
 */
#pragma once

#include "drivers/kx900/KX900Driver.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"

// The driver's sample FIFO as the block decoder reads it.
class KX900DriverByteSource : public IKX900ByteSource
{
public:
    explicit KX900DriverByteSource(KX900Driver& driver) : mDriver(driver) {}

    int BytesAvailable() override { return mDriver.AvailableSampleBytes(); }
    int Take(uint8_t* buffer, int length) override
    {
        // Starts at 0, so if the driver writes no count, nothing is reported as taken.
        int taken = 0;
        mDriver.ReadSampleData(buffer, length, &taken);
        return taken;
    }
    bool Overflowed() override { return mDriver.HasOverflowed(); }
    bool ReadFailed() override { return mDriver.HasReadError(); }

private:
    KX900Driver& mDriver; // not owned
};
