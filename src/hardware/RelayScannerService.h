#pragma once

#include "drivers/ble/common/IBLEScanner.h"

#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

// The relay scanner as the hardware root reaches it. Obtaining it starts the companion program, so
// the root obtains it only when Bluetooth LE through that program is first needed; everything else
// asks for the existing one. Released at the root's teardown.
class RelayScannerService
{
public:
    RelayScannerService() = default;
    // Made on first Obtain, ended by release (the program passes the relay scanner's own pair).
    RelayScannerService(std::function<IBLEScanner*()> obtain, std::function<void()> release)
        : mObtain(std::move(obtain)), mRelease(std::move(release))
    {
    }
    // A scanner handed over whole (tests): owned here and there from the start.
    template <typename Scanner, typename = std::enable_if_t<std::is_base_of_v<IBLEScanner, Scanner>>>
    RelayScannerService(std::unique_ptr<Scanner> scanner) : mOwned(std::move(scanner))
    {
        mScanner = mOwned.get();
    }
    RelayScannerService(RelayScannerService&& other) noexcept { *this = std::move(other); }
    RelayScannerService& operator=(RelayScannerService&& other) noexcept;
    ~RelayScannerService() { Release(); }

    // The scanner, made now if it is not yet; null when there is none to make. Any thread.
    IBLEScanner* Obtain() const;
    // The scanner if it was obtained already, else null; never starts anything.
    IBLEScanner* Existing() const { return mScanner.load(); }
    void Release();

private:
    std::function<IBLEScanner*()> mObtain;
    std::function<void()> mRelease;
    std::unique_ptr<IBLEScanner> mOwned;
    mutable QMutex mMutex;
    mutable std::atomic<IBLEScanner*> mScanner{nullptr};
};
