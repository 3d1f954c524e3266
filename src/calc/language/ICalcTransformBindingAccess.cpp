/*
 * Holds the installed pointer without owning it; the getter dereferences it, so installation has
 * to come first.
 */
#include "calc/language/ICalcTransformBindingAccess.h"

namespace {
const ICalcTransformBindingAccess* gBindingAccess = nullptr;
} // namespace

void InstallCalcTransformBindingAccess(const ICalcTransformBindingAccess* access)
{
    gBindingAccess = access;
}

const ICalcTransformBindingAccess& CalcTransformBindings()
{
    return *gBindingAccess;
}
