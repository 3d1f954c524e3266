#pragma once

#include <cstdint>

// The experiment control's triggers. No trigger can be created yet, so the calls over all live
// managers have nothing to reach.
class ZTriggerManager
{
public:
    // Hands the current run to every live manager once a mode other than idle is entered.
    static void SetRunForAll(int32_t runNumber);
    // Drops every live manager's trigger when sampling or replay ends.
    static void DetachAll();
    // Deletes every live manager (engine reset and shutdown).
    static void DeleteAll();
};
