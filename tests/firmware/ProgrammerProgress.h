#pragma once

#include "core/events/ZEventHandlerHost.h"

#include <cstdint>
#include <vector>

// Every percentage a programmer raised, in order.
struct ProgrammerProgress : ZEventHandlerHost
{
    std::vector<int32_t> values;
    void OnProgress(int32_t percent) { values.push_back(percent); }
};
