#pragma once

#include <cstdint>

// When the signed-in user last used the keyboard or the mouse, as a tick count in milliseconds on
// the source's own 32-bit clock (it wraps after about 49.7 days). The platform layer provides it.
class IIdleTimeSource
{
public:
    virtual ~IIdleTimeSource() = default;
    // False when the time of the last input cannot be known (no display, for example).
    virtual bool GetLastInputTick(uint32_t& tick) = 0;
    // The current tick count of the same clock.
    virtual uint32_t GetTickCount() = 0;
};

// The process-wide source that new inactivity listeners use (not owned; null removes it). Install
// it before creating listeners and keep it alive while they live.
void InstallIdleTimeSource(IIdleTimeSource* source);
IIdleTimeSource* GetIdleTimeSource();
