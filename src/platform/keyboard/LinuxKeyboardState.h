#pragma once

#include "platform/keyboard/IKeyboardState.h"

// The modifiers the window system reports held now, and the letters held in the program's windows
// while a LetterKeyTracker follows them; none without a GUI application (tools, tests).
class LinuxKeyboardState : public IKeyboardState
{
public:
    bool AreShiftAndControlHeld() const override;
    bool IsShiftHeld() const override;
    bool IsLetterHeld(char letter) const override;
};
