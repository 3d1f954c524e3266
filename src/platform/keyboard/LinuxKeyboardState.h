#pragma once

#include "platform/keyboard/IKeyboardState.h"

// The keys the window system reports held now; none without a GUI application (tools, tests).
class LinuxKeyboardState : public IKeyboardState
{
public:
    bool AreShiftAndControlHeld() const override;
    bool IsShiftHeld() const override;
};
