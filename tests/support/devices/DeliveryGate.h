#pragma once

#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Stops a simulated device's next event where the device has taken its sink and not yet called it,
// until the test opens the gate: an event in the middle of its delivery, for tests of letting a
// device go. Devices call Pass() inside every delivery.
class DeliveryGate
{
public:
    // The next delivery stops at the gate.
    void HoldNext()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mArmed = true;
        mHeld = false;
        mOpen = false;
    }
    // A delivery is waiting at the gate; false at the deadline.
    bool WaitHeld(int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mHeld; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    // The delivery that was held has gone on past the gate.
    bool Passed() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPassed;
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mArmed) {
            return;
        }
        mArmed = false;
        mHeld = true;
        mPassed = false;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
        mPassed = true;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    bool mArmed = false;
    bool mHeld = false;
    bool mOpen = false;
    bool mPassed = false;
};

// With a delivery held at the gate: runs erase (deleting the delivery's receiver) on a thread of its
// own, waits until released() says the receiver let go of the device, and answers whether erase was
// then still waiting for the held delivery, as it must; opens the gate and joins either way.
inline bool EraseWaitsForHeldDelivery(DeliveryGate& gate, const std::function<bool()>& released,
                                      const std::function<void()>& erase)
{
    std::atomic<bool> erased{false};
    std::thread eraser([&] {
        erase();
        erased = true;
    });
    const bool waited = WaitFor(released) && !WaitFor([&] { return erased.load(); }, 200);
    gate.Open();
    eraser.join();
    return waited;
}
