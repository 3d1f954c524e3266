/*
 * Keeps the process-wide sensor root pointer in an atomic that threads can read while it changes.
 */
#include "hardware/sensors/ISensorRoot.h"

#include <atomic>

namespace {

std::atomic<ISensorRoot*> gSensorRoot{nullptr};

} // namespace

ISensorRoot* ISensorRoot::GetInstance()
{
    return gSensorRoot.load();
}

void ISensorRoot::SetInstance(ISensorRoot* root)
{
    gSensorRoot.store(root);
}
