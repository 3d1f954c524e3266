/*
 * Holds the process-wide pointer to the update manager's access, atomic so that threads can
 * register and fetch it concurrently.
 */
#include "viewmodels/update/IUpdateManagerAccess.h"

#include <atomic>

namespace {
std::atomic<IUpdateManagerAccess*> gUpdateManagerAccess{nullptr};
}

IUpdateManagerAccess* IUpdateManagerAccess::Get()
{
    return gUpdateManagerAccess.load();
}

void IUpdateManagerAccess::Register(IUpdateManagerAccess* access)
{
    gUpdateManagerAccess.store(access);
}
