#pragma once

#include "core/power/KeepAwake.h"

#include <vector>

// A keep-awake service that takes every request and keeps the modes asked for.
class RecordingKeepAwake : public IKeepAwakeService
{
public:
    bool SetKeepAwake(KeepAwakeMode mode) override
    {
        modes.push_back(mode);
        return true;
    }
    std::vector<KeepAwakeMode> modes;
};
