#pragma once

// Which keys the user holds down at this moment. Some datasheet readers and device commands offer
// hidden choices while Shift and Ctrl are both held, and diagnostics read letter keys with them.
class IKeyboardState
{
public:
    virtual ~IKeyboardState() = default;
    virtual bool AreShiftAndControlHeld() const = 0;
    virtual bool IsShiftHeld() const = 0;
    virtual bool IsControlHeld() const = 0;
    // A letter key, 'A' to 'Z' in either case, held in one of the program's own windows.
    virtual bool IsLetterHeld(char letter) const = 0;
    // A function key, F1 to F6, held in one of the program's own windows.
    virtual bool IsFunctionKeyHeld(int number) const = 0;
};

// The state installed with SetKeyboardState, else this system's; never null.
IKeyboardState& GetKeyboardState();
// Installs a state for the whole process (tests); null goes back to this system's. Not owned.
void SetKeyboardState(IKeyboardState* state);
