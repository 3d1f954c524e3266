/*
 * Holds two independent factory pointers without owning them. Each getter dereferences its own
 * pointer, so each factory has to be installed before its getter is first called.
 */
#include "calc/language/ICalcScopeServices.h"

namespace {
const ICalcExpressionFactory* gExpressionFactory = nullptr;
const ICalcScopeRegistryFactory* gScopeRegistryFactory = nullptr;
} // namespace

void InstallCalcExpressionFactory(const ICalcExpressionFactory* factory)
{
    gExpressionFactory = factory;
}

const ICalcExpressionFactory& CalcExpressionFactory()
{
    return *gExpressionFactory;
}

void InstallCalcScopeRegistryFactory(const ICalcScopeRegistryFactory* factory)
{
    gScopeRegistryFactory = factory;
}

const ICalcScopeRegistryFactory& CalcScopeRegistryFactory()
{
    return *gScopeRegistryFactory;
}
