#pragma once

#include "drivers/ble/common/BLETickSource.h"

#include <atomic>

// A Bluetooth LE tick source that moves only when a test moves it.
class ManualBLETickSource : public IBLETickSource
{
public:
    explicit ManualBLETickSource(uint64_t startMs = 100000) : mNow(startMs) {}
    uint64_t NowMs() const override { return mNow.load(); }
    void Set(uint64_t ms) { mNow = ms; }
    void Advance(uint64_t ms) { mNow += ms; }

private:
    std::atomic<uint64_t> mNow;
};
