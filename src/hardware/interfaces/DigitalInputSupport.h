#pragma once

#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/sampling/KorvoTriggerState.h"

#include <cstdint>

// What the interfaces with their own digital inputs share: the sensors they set up themselves and the
// root's trigger state and digital interface.

// Echo-timing (motion) sensors on two digital inputs: the device times the echo of each ping.
inline bool IsEchoTimingSensorID(int32_t id)
{
    return id == 1130 || id == 21130 || id == 23012 || id == 2048;
}

// Rotary sensors on two digital inputs: the device counts the encoder's two phases.
inline bool IsRotarySensorID(int32_t id)
{
    return id == 1131 || id == 21131 || id == 23013 || id == 2047;
}

// Null without a root.
inline KorvoTriggerState* RootTriggerState()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    return halyx != nullptr ? dynamic_cast<KorvoTriggerState*>(halyx->GetTriggerState()) : nullptr;
}

inline KorvoDigitalInterface* RootDigitalInterface()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    return halyx != nullptr ? dynamic_cast<KorvoDigitalInterface*>(halyx->GetDigitalInterface()) : nullptr;
}

// A digital input with no sensor still reports its edges while custom timers or timing probes may
// want them.
inline bool FreeInputsReportEdges(const KorvoDigitalInterface* digital)
{
    return digital != nullptr && (!digital->GetCustomTimers().isEmpty() || digital->HasTimingProbe());
}
