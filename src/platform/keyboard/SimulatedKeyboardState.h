#pragma once

#include "platform/keyboard/IKeyboardState.h"

#include <atomic>
#include <cstdint>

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
    bool IsControlHeld() const override { return mHeld.load() || mControl.load(); }
    bool IsLetterHeld(char letter) const override
    {
        const int n = (letter >= 'a' ? letter - 'a' : letter - 'A');
        return n >= 0 && n < 26 && (mLetters.load() & (1u << n)) != 0;
    }
    bool IsFunctionKeyHeld(int number) const override
    {
        return number >= 1 && number <= 6 && (mFunctionKeys.load() & (1u << number)) != 0;
    }
    void HoldShiftAndControl(bool held) { mHeld.store(held); }
    void HoldControl(bool held) { mControl.store(held); }
    // F1 to F6.
    void HoldFunctionKey(int number, bool held)
    {
        if (number >= 1 && number <= 6) {
            held ? mFunctionKeys.fetch_or(1u << number) : mFunctionKeys.fetch_and(~(1u << number));
        }
    }
    void HoldShift(bool held) { mShift.store(held); }
    // Letters, 'A' to 'Z' in either case, held from now on in place of the ones held before.
    void HoldLetters(const char* letters)
    {
        uint32_t held = 0;
        for (const char* c = letters; *c != '\0'; ++c) {
            const int n = (*c >= 'a' ? *c - 'a' : *c - 'A');
            held |= n >= 0 && n < 26 ? 1u << n : 0u;
        }
        mLetters.store(held);
    }

private:
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mShift{false};
    std::atomic<bool> mControl{false};
    std::atomic<uint32_t> mFunctionKeys{0};
    std::atomic<uint32_t> mLetters{0};
};
