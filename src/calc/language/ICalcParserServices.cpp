/*
 * Keeps a borrowed pointer that the getter dereferences, so installation has to come first.
 */
#include "calc/language/ICalcParserServices.h"

namespace {
const ICalcParserServices* gParserServices = nullptr;
} // namespace

void InstallCalcParserServices(const ICalcParserServices* services)
{
    gParserServices = services;
}

const ICalcParserServices& CalcParserServices()
{
    return *gParserServices;
}
