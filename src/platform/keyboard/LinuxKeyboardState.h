#pragma once

#include "platform/keyboard/IKeyboardState.h"

// The modifiers the window system reports held now, and the letters and function keys held in the program's
// windows while a LetterKeyTracker follows them; none without a GUI application (tools, tests).
class LinuxKeyboardState : public IKeyboardState
{
public:
    bool AreShiftAndControlHeld() const override;
    bool IsShiftHeld() const override;
    bool IsControlHeld() const override;
    bool IsLetterHeld(char letter) const override;
    bool IsFunctionKeyHeld(int number) const override;
};
