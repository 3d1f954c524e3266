#include "platform/keyboard/LinuxKeyboardState.h"

#include <atomic>

namespace {
std::atomic<IKeyboardState*> sInstalled{nullptr};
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
