#pragma once

#include "platform/keyboard/IKeyboardState.h"

// The engine runs on a worker without a window of its own, so there is no key state to ask:
// the keys count as never held.
class LinuxKeyboardState : public IKeyboardState
{
public:
    bool AreShiftAndControlHeld() const override { return false; }
};
