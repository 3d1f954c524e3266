/*
 * Hands out the relay scanner, making it when first needed and ending it on release; a mutex
 * guards making and releasing, while the atomic pointer lets readers of an existing scanner skip
 * the lock.
 */
#include "hardware/RelayScannerService.h"

RelayScannerService& RelayScannerService::operator=(RelayScannerService&& other) noexcept
{
    if (this != &other) {
        Release();
        QMutexLocker lock(&other.mMutex);
        mObtain = std::move(other.mObtain);
        mRelease = std::move(other.mRelease);
        mOwned = std::move(other.mOwned);
        mScanner = other.mScanner.exchange(nullptr);
        other.mObtain = nullptr;
        other.mRelease = nullptr;
    }
    return *this;
}

IBLEScanner* RelayScannerService::Obtain() const
{
    if (IBLEScanner* scanner = mScanner.load()) {
        return scanner;
    }
    QMutexLocker lock(&mMutex);
    // Tested again under the lock, since another thread may have made the scanner while this one
    // waited.
    if (mScanner.load() == nullptr && mObtain) {
        mScanner = mObtain();
    }
    return mScanner.load();
}

void RelayScannerService::Release()
{
    QMutexLocker lock(&mMutex);
    IBLEScanner* scanner = mScanner.exchange(nullptr);
    if (mOwned) {
        mOwned.reset();
    } else if (scanner != nullptr && mRelease) {
        mRelease();
    }
}
