#include "experimentfile/GMCounterBeeps.h"

#include <atomic>

namespace {
std::atomic<bool> gGMCounterBeepsEnabled{true};
}

bool GetGMCounterBeepsEnabled()
{
    return gGMCounterBeepsEnabled.load();
}

void SetGMCounterBeepsEnabled(bool enabled)
{
    gGMCounterBeepsEnabled.store(enabled);
}
