#pragma once

#include "platform/keyboard/IKeyboardState.h"

#include <atomic>

// Keys a test holds down; installs itself for its lifetime.
class SimulatedKeyboardState : public IKeyboardState
{
public:
    SimulatedKeyboardState() { SetKeyboardState(this); }
    ~SimulatedKeyboardState() override { SetKeyboardState(nullptr); }
    SimulatedKeyboardState(const SimulatedKeyboardState&) = delete;
    SimulatedKeyboardState& operator=(const SimulatedKeyboardState&) = delete;

    bool AreShiftAndControlHeld() const override { return mHeld.load(); }
    bool IsShiftHeld() const override { return mHeld.load() || mShift.load(); }
    void HoldShiftAndControl(bool held) { mHeld.store(held); }
    void HoldShift(bool held) { mShift.store(held); }

private:
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mShift{false};
};
