#include "hardware/interfaces/ble/BLEInterface.h"

#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"

#include <QDebug>

// These run on the driver's transport thread: they only leave flags and values for the worker's
// next poll, and touch no sensor and raise no event.

// The firmware gives the charging and full bits no meaning yet: they are not kept.
void BLEInterface::OnBatteryInfo(uint16_t value, uint16_t level, bool low, bool, bool)
{
    mBatteryValue = value;
    mBatteryLevel = level;
    mBatteryLow = low;
}

void BLEInterface::OnSensorID(int channel, uint16_t sensorId)
{
    {
        std::lock_guard<std::mutex> lock(mSensorIdMutex);
        if (channel < 0 || channel >= mChannelSensorIDs.size() || channel >= 32) {
            return;
        }
        const uint32_t bit = 1u << channel;
        const bool awaited = (mAwaitedSensorMask & bit) != 0;
        if (sensorId != 0 || !awaited) {
            const int32_t old = mChannelSensorIDs[channel];
            mChannelSensorIDs[channel] = sensorId;
            mAwaitedSensorMask &= ~bit;
            if (awaited && sensorId == old) {
                mConfirmedSensorMask |= bit;
            }
        }
        mDetectedChannelMask = sensorId != 0 ? (mDetectedChannelMask | bit) : (mDetectedChannelMask & ~bit);
        mDetectedChannelsChanged |= bit;
    }
    qInfo("Sensor ID: %d", sensorId);
}

void BLEInterface::OnSyncComplete()
{
    mSyncInProgress = false;
}

void BLEInterface::OnInterfaceConnected()
{
    LogVerbose("BLE OnInterfaceConnected");
}

void BLEInterface::OnInterfaceDisconnected(int code)
{
    if (IsVerboseLogging() || code != 0) {
        qInfo("BLE OnInterfaceDisconnected with code %d", code);
    }
    // The registry locks its own list: a disconnected driver leaves it at once.
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IFirmwareUpgradeDevices* firmware = root != nullptr ? root->GetFirmwareDevices() : nullptr;
    if (KorvoBLEDriver* driver = mNotifyingDriver.load(); driver != nullptr && firmware != nullptr) {
        firmware->RemoveDevice(nullptr, driver);
    }
    if (code != 0) {
        mLastError = 1;
        mErrorPending = true;
    }
}

void BLEInterface::OnInterfaceRemoved()
{
    qInfo("BLEInterface OnInterfaceRemoved");
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (halyx == nullptr) {
        return;
    }
    Halyx::InterfaceEventArgs args(this);
    halyx->InterfaceDisconnected.Raise(*halyx, args);
    if (!mReconnecting && !IsInUse()) {
        // The root takes it out of its list now and deletes it once this call chain has returned.
        halyx->RemoveInterface(this, false, false);
    }
}

void BLEInterface::OnAccessoryDetect(bool active)
{
    mAccessoryPortActive = active;
}

void BLEInterface::OnInterfaceError(int code)
{
    qWarning("KorvoBLE Interface Error %d", code);
    mLastError = code == 1 ? 1 : 2;
    mErrorPending = true;
}

void BLEInterface::OnDeviceError(uint32_t, int code)
{
    mLastError = code == 3 ? 3 : 2;
    mErrorPending = true;
}

void BLEInterface::OnBurstEnd(int channel)
{
    if (channel >= 0 && channel < 32) {
        mTriggeredChannelMask |= 1u << channel;
    }
}

void BLEInterface::OnKorvocodeEvent(uint8_t event, uint8_t code)
{
    qInfo("OnKorvocodeEvent: evt=%d code=%d", event, code);
    if (event == 3) {
        mPendingKorvocodeStatus = 5;
    } else if (event == 4) {
        mPendingKorvocodeStatus = 6;
    }
}

void BLEInterface::OnMeltTempEvent(uint8_t event)
{
    qInfo("OnMeltTempEvent: evt=%d", event);
    if (mMeltTemp != nullptr) {
        mMeltTemp->mPendingDeviceEvent = event;
    }
}

void BLEInterface::OnGMEvent(uint8_t event)
{
    qInfo("OnGMEvent: evt=%d", event);
    mPendingGMEvent = event;
}

void BLEInterface::OnOverload()
{
    qInfo("OnOverload");
    mOverloadPending = true;
}
