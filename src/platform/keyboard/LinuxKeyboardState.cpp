#include "platform/keyboard/LinuxKeyboardState.h"

#include "platform/keyboard/LetterKeyTracker.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>

namespace {
std::atomic<IKeyboardState*> sInstalled{nullptr};

Qt::KeyboardModifiers HeldModifiers()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return Qt::NoModifier;
    }
    return QGuiApplication::queryKeyboardModifiers();
}
} // namespace

IKeyboardState& GetKeyboardState()
{
    static LinuxKeyboardState system;
    IKeyboardState* installed = sInstalled.load();
    return installed != nullptr ? *installed : system;
}

void SetKeyboardState(IKeyboardState* state)
{
    sInstalled.store(state);
}

bool LinuxKeyboardState::AreShiftAndControlHeld() const
{
    const Qt::KeyboardModifiers held = HeldModifiers();
    return held.testFlag(Qt::ShiftModifier) && held.testFlag(Qt::ControlModifier);
}

bool LinuxKeyboardState::IsShiftHeld() const
{
    return HeldModifiers().testFlag(Qt::ShiftModifier);
}

bool LinuxKeyboardState::IsControlHeld() const
{
    return HeldModifiers().testFlag(Qt::ControlModifier);
}

bool LinuxKeyboardState::IsLetterHeld(char letter) const
{
    const LetterKeyTracker* tracker = LetterKeyTracker::Current();
    return tracker != nullptr && tracker->IsLetterHeld(letter);
}

bool LinuxKeyboardState::IsFunctionKeyHeld(int number) const
{
    const LetterKeyTracker* tracker = LetterKeyTracker::Current();
    return tracker != nullptr && tracker->IsFunctionKeyHeld(number);
}
