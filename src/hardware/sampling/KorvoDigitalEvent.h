#pragma once

#include <cstdint>

namespace Halyx {
class IInterfaceChannel;
}

// One change on a digital input, handed by the digital interface to the sensors' macro lists.
struct KorvoDigitalEvent
{
    double mTime = 0.0;                           // seconds on the run's time axis
    int32_t mCount = 0;                           // the count carried by a kind-3 event
    Halyx::IInterfaceChannel* mChannel = nullptr; // not owned
    uint8_t mKind = 0; // 1 and 2: the two transitions of a digital input; 3: a count
};
