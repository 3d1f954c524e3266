#pragma once

#include "hardware/IInterfaceFactory.h"

#include <cstdint>
#include <functional>
#include <vector>

class KorvoInterface;

// The root's interface factory: each interface family registers the type codes it builds; the
// factory builds the family's object and sets the flags that only it sets (handheld logger, built-in
// outputs, link adapter). A type no family has registered builds nothing.
class KorvoInterfaceFactory : public IInterfaceFactory
{
public:
    using Maker = std::function<KorvoInterface*(int32_t type, int32_t subtype, ISensorChannelIDAcquirer*)>;

    // The family builds every type from first to last; a later registration of a type wins.
    void RegisterFamily(int32_t firstType, int32_t lastType, Maker maker);
    Halyx::IInterface* NewInterface(int32_t type, int32_t subtype,
                                    ISensorChannelIDAcquirer* sensorIds = nullptr) override;

private:
    struct Family
    {
        int32_t firstType;
        int32_t lastType;
        Maker maker;
    };
    std::vector<Family> mFamilies;
};
