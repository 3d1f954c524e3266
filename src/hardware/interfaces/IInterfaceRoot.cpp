/*
 * Publishes one process-wide root pointer through an atomic, without owning the root.
 */
#include "hardware/interfaces/IInterfaceRoot.h"

#include <atomic>

namespace {

std::atomic<IInterfaceRoot*> gInterfaceRoot{nullptr};

} // namespace

IInterfaceRoot* IInterfaceRoot::GetInstance()
{
    return gInterfaceRoot.load();
}

// Replaces any earlier root without deleting it; null uninstalls.
void IInterfaceRoot::SetInstance(IInterfaceRoot* root)
{
    gInterfaceRoot.store(root);
}
