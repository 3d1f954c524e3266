/*
 * Holds the installed owners in one atomic pointer, which must be set before it is read.
 */
#include "hardware/macros/IMacroOwners.h"

#include <atomic>

namespace {

std::atomic<const IMacroOwners*> gOwners{nullptr};

} // namespace

void InstallMacroOwners(const IMacroOwners* owners)
{
    gOwners.store(owners);
}

const IMacroOwners& MacroOwners()
{
    return *gOwners.load();
}
