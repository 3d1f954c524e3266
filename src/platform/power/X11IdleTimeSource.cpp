/*
 * Works out when the user last gave input by asking the X screensaver extension how long the
 * display has been idle and subtracting that from a steady millisecond clock. The constructor
 * opens the connection, and queries answer false if that failed.
 */
#include "platform/power/X11IdleTimeSource.h"

#include <QMutexLocker>

#include <chrono>

// After the Qt headers: Xlib defines macros (Bool, None, Status) that collide with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

struct X11IdleTimeSource::Connection
{
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
};

X11IdleTimeSource::X11IdleTimeSource()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    int eventBase = 0;
    int errorBase = 0;
    XScreenSaverInfo* info = nullptr;
    if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        info = XScreenSaverAllocInfo();
    }
    if (info == nullptr) {
        XCloseDisplay(display);
        return;
    }
    // Set only when both the display and the info block exist, so the destructor can free both
    // without checking them.
    mConnection = std::make_unique<Connection>();
    mConnection->display = display;
    mConnection->info = info;
}

X11IdleTimeSource::~X11IdleTimeSource()
{
    if (mConnection) {
        XFree(mConnection->info);
        XCloseDisplay(mConnection->display);
    }
}

uint32_t X11IdleTimeSource::GetTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps about every 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool X11IdleTimeSource::GetLastInputTick(uint32_t& tick)
{
    QMutexLocker locker(&mLock);
    if (!mConnection) {
        return false;
    }
    Connection& c = *mConnection;
    if (!XScreenSaverQueryInfo(c.display, DefaultRootWindow(c.display), c.info)) {
        return false;
    }
    // Unsigned arithmetic survives the wrap: count 1000 with 3000 ms idle gives 4294965296, and
    // 1000 minus that is 3000 again.
    tick = GetTickCount() - static_cast<uint32_t>(c.info->idle);
    return true;
}
