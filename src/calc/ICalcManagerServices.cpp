/*
 * Keeps one borrowed pointer to the installed answers; reading it before any installation gives
 * null.
 */
#include "calc/ICalcManagerServices.h"

namespace {
const ICalcManagerServices* gManagerServices = nullptr;
} // namespace

void InstallCalcManagerServices(const ICalcManagerServices* services)
{
    gManagerServices = services;
}

const ICalcManagerServices* CalcManagerServices()
{
    return gManagerServices;
}
