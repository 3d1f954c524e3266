#include "core/power/KeepAwake.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct KeepAwakeState
{
    QMutex lock;
    IKeepAwakeService* service = nullptr;
};

KeepAwakeState& State()
{
    static KeepAwakeState state;
    return state;
}

} // namespace

void InstallKeepAwakeService(IKeepAwakeService* service)
{
    QMutexLocker locker(&State().lock);
    State().service = service;
}

IKeepAwakeService* GetKeepAwakeService()
{
    QMutexLocker locker(&State().lock);
    return State().service;
}

bool SetSystemKeepAwake(int mode)
{
    const KeepAwakeMode effective = (mode == kKeepAwakeSystem || mode == kKeepAwakeSystemAndDisplay)
                                        ? static_cast<KeepAwakeMode>(mode)
                                        : kKeepAwakeNone;
    // Held across the call so that a service is never removed while it works.
    QMutexLocker locker(&State().lock);
    return State().service != nullptr && State().service->SetKeepAwake(effective);
}
