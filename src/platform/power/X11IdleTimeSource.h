#pragma once

#include "core/power/IIdleTimeSource.h"

#include <QMutex>

#include <memory>

// The time of the last keyboard or mouse input from the X screensaver extension of the display
// named by DISPLAY. Without a display or the extension it answers "not available".
class X11IdleTimeSource : public IIdleTimeSource
{
public:
    X11IdleTimeSource();
    ~X11IdleTimeSource() override;
    X11IdleTimeSource(const X11IdleTimeSource&) = delete;
    X11IdleTimeSource& operator=(const X11IdleTimeSource&) = delete;

    bool IsAvailable() const { return mConnection != nullptr; }
    bool GetLastInputTick(uint32_t& tick) override;
    uint32_t GetTickCount() override;

private:
    struct Connection;
    QMutex mLock; // one display connection serves every listener thread
    std::unique_ptr<Connection> mConnection;
};
