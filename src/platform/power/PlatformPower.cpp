/*
 * Chooses the X11 idle-time source and the logind keep-awake service, which uses its default
 * system bus connection.
 */
#include "platform/power/PlatformPower.h"

#include "platform/power/LogindKeepAwake.h"
#include "platform/power/X11IdleTimeSource.h"

std::unique_ptr<IIdleTimeSource> CreatePlatformIdleTimeSource()
{
    return std::make_unique<X11IdleTimeSource>();
}

std::unique_ptr<IKeepAwakeService> CreatePlatformKeepAwakeService()
{
    return std::make_unique<LogindKeepAwake>();
}
