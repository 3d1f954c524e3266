#pragma once

#include <atomic>

// The worker on which a sense-and-control view model runs its block scripts. Until the script runner
// comes it runs nothing: it only keeps its started state and the ignore-hardware-errors flag.
class LuaThread
{
public:
    LuaThread() = default;
    ~LuaThread();
    LuaThread(const LuaThread&) = delete;
    LuaThread& operator=(const LuaThread&) = delete;

    void Start();
    void Stop();
    bool IsStarted() const { return mStarted.load(); }

    // The bridge then skips its device checks.
    void SetIgnoreHardwareErrors(bool ignore) { mIgnoreHardwareErrors.store(ignore); }
    bool GetIgnoreHardwareErrors() const { return mIgnoreHardwareErrors.load(); }

private:
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mIgnoreHardwareErrors{false};
};
