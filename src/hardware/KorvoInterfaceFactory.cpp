/*
 * Builds interfaces through makers registered for ranges of type codes: NewInterface picks the
 * maker, then sets the type and the flags derived from it on the new object.
 */
#include "hardware/KorvoInterfaceFactory.h"

#include "hardware/interfaces/KorvoInterface.h"

#include <utility>

namespace {

bool IsHandheldLoggerType(int32_t type)
{
    return type == 6;
}

// The universal interfaces, the older serial one and the two wireless modules that drive power.
bool HasBuiltInOutputsType(int32_t type)
{
    return type == 9 || type == 13 || type == 22 || type == 1051 || type == 1073;
}

bool IsLinkAdapterType(int32_t type)
{
    return type == 3 || type == 4;
}

} // namespace

void KorvoInterfaceFactory::RegisterFamily(int32_t firstType, int32_t lastType, Maker maker)
{
    if (maker && firstType <= lastType) {
        mFamilies.push_back({firstType, lastType, std::move(maker)});
    }
}

Halyx::IInterface* KorvoInterfaceFactory::NewInterface(int32_t type, int32_t subtype,
                                                       ISensorChannelIDAcquirer* sensorIds)
{
    // Searching backwards lets the later of two overlapping registrations win: after 1000 to 1100
    // and then 1057 to 1057, type 1057 goes to the second.
    for (auto family = mFamilies.rbegin(); family != mFamilies.rend(); ++family) {
        if (type < family->firstType || type > family->lastType) {
            continue;
        }
        KorvoInterface* interface = family->maker(type, subtype, sensorIds);
        if (interface != nullptr) {
            interface->SetType(type);
            interface->SetFactoryFlags(IsHandheldLoggerType(type), HasBuiltInOutputsType(type),
                                       IsLinkAdapterType(type));
        }
        // A maker that returns null ends the search; older families covering the type are not
        // tried.
        return interface;
    }
    return nullptr;
}
