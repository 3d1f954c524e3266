/*
 * Keeps the drivers in two lists, active and stashed, and tells the given handler whenever one
 * enters or leaves the active list. OpenDevice creates drivers or brings them back from the stash,
 * ReleaseDriver moves them into it, and Scan drops active drivers whose port has closed and then
 * makes the stashed ones active again. Both lists are guarded by mLock, which is also held while
 * the handler runs. The mutex is not recursive, so a handler that calls one of the locking methods
 * on the same thread would deadlock.
 */
#include "drivers/breezor/BreezorUsbDriverMgr.h"

#include "drivers/api/UsbDriverEventHandler.h"

#include <QDebug>
#include <QMutexLocker>

#include <atomic>

namespace {
std::atomic<BreezorUsbDriverMgr*> gManager{nullptr};
} // namespace

BreezorUsbDriverMgr::BreezorUsbDriverMgr(BreezorUsbDriver::PortFactory portFactory)
    : mPortFactory(std::move(portFactory))
{
    gManager = this;
}

BreezorUsbDriverMgr::~BreezorUsbDriverMgr()
{
    // compare_exchange_strong needs a variable it can write to, hence the copy of this. The
    // pointer is cleared only if it still names this manager: if A is built, then B, and A is
    // destroyed, GetInstance keeps returning B.
    BreezorUsbDriverMgr* self = this;
    gManager.compare_exchange_strong(self, nullptr);
    qDeleteAll(mActiveDrivers);
    qDeleteAll(mStashedDrivers);
}

BreezorUsbDriverMgr* BreezorUsbDriverMgr::GetInstance()
{
    return gManager;
}

bool BreezorUsbDriverMgr::Scan(UsbDriverEventHandler* handler)
{
    QMutexLocker lock(&mLock);
    // Counting down keeps the index valid across removeAt: removing entry 1 of 3 moves entry 2
    // into its place, and that one has already been checked.
    for (int i = mActiveDrivers.size() - 1; i >= 0; --i) {
        BreezorUsbDriver* driver = mActiveDrivers[i];
        if (driver->IsPortOpen()) {
            continue;
        }
        mActiveDrivers.removeAt(i);
        // The handler is told before the delete, so the pointer it receives still refers to a live
        // driver.
        if (handler != nullptr) {
            handler->OnUsbDriverRemoved(driver);
        }
        delete driver;
    }
    for (BreezorUsbDriver* driver : mStashedDrivers) {
        if (handler != nullptr) {
            handler->OnUsbDriverArrived(driver);
        }
        mActiveDrivers.append(driver);
    }
    mStashedDrivers.clear();
    return false;
}

// A null driver stands for every active one. A driver that is not in the active list matches
// nothing and is left alone, and the result is true even then.
bool BreezorUsbDriverMgr::Release(UsbDriverEventHandler* handler, UsbDriver* driver, bool destroy)
{
    QMutexLocker lock(&mLock);
    for (int i = mActiveDrivers.size() - 1; i >= 0; --i) {
        BreezorUsbDriver* active = mActiveDrivers[i];
        if (driver != nullptr && active != driver) {
            continue;
        }
        mActiveDrivers.removeAt(i);
        if (handler != nullptr) {
            handler->OnUsbDriverRemoved(active);
        }
        if (destroy) {
            delete active;
        } else {
            mStashedDrivers.append(active);
        }
    }
    return true;
}

bool BreezorUsbDriverMgr::ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
{
    return Release(handler, driver, false);
}

bool BreezorUsbDriverMgr::DestroyDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
{
    return Release(handler, driver, true);
}

bool BreezorUsbDriverMgr::GetDrivers(QVector<UsbDriver*>& drivers, int /*productId*/)
{
    QMutexLocker lock(&mLock);
    // The drivers are appended to whatever the caller's list already holds, and they remain owned
    // by this manager.
    for (BreezorUsbDriver* driver : mActiveDrivers) {
        drivers.append(driver);
    }
    return true;
}

UsbDriver* BreezorUsbDriverMgr::OpenDevice(UsbDriverEventHandler* handler, const QString& name)
{
    QMutexLocker lock(&mLock);
    BreezorUsbDriver* existing = nullptr;
    for (BreezorUsbDriver* driver : mActiveDrivers) {
        if (driver->GetDeviceId() == name) {
            if (driver->IsPortOpen()) {
                return driver;
            }
            existing = driver;
            break;
        }
    }
    if (existing == nullptr) {
        for (int i = 0; i < mStashedDrivers.size(); ++i) {
            BreezorUsbDriver* driver = mStashedDrivers[i];
            if (driver->GetDeviceId() == name) {
                qDebug("Found stashed driver: %s", qPrintable(name));
                // Leaving the stash before joining the active list keeps each driver in one list
                // only; the destructor deletes the contents of both.
                mStashedDrivers.removeAt(i);
                if (handler != nullptr) {
                    handler->OnUsbDriverArrived(driver);
                }
                mActiveDrivers.append(driver);
                return driver;
            }
        }
    }
    if (existing != nullptr) {
        if (!existing->Open(name)) {
            mActiveDrivers.removeAll(existing);
            if (handler != nullptr) {
                handler->OnUsbDriverRemoved(existing);
            }
            mStashedDrivers.append(existing);
        }
        return nullptr;
    }
    auto* driver = new BreezorUsbDriver(mPortFactory);
    // Open comes before the announcement, so a driver that cannot connect is deleted without the
    // handler ever having seen it.
    if (!driver->Open(name)) {
        delete driver;
        return nullptr;
    }
    if (handler != nullptr) {
        handler->OnUsbDriverArrived(driver);
    }
    mActiveDrivers.append(driver);
    return driver;
}

bool BreezorUsbDriverMgr::IsDriverOpen(const QString& name)
{
    QMutexLocker lock(&mLock);
    // Being in the active list is what counts here: the port is not asked, and a stashed driver of
    // that name gives false.
    for (BreezorUsbDriver* driver : mActiveDrivers) {
        if (driver->GetDeviceId() == name) {
            return true;
        }
    }
    return false;
}
