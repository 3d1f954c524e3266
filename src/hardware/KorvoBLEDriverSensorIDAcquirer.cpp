/*
 * Collects per-channel sensor ids, either reported by the attached driver through OnSensorID or
 * set directly, and hands them out by channel index, with -1 outside the channel count.
 */
#include "hardware/KorvoBLEDriverSensorIDAcquirer.h"

#include "drivers/ble/KorvoBLEDriver.h"

#include <algorithm>

KorvoBLEDriverSensorIDAcquirer::~KorvoBLEDriverSensorIDAcquirer()
{
    // The driver keeps a pointer to this object, so it must be cleared here; an attached driver
    // therefore has to outlive this object.
    if (mDriver != nullptr) {
        mDriver->SetEventHandler(nullptr);
    }
}

void KorvoBLEDriverSensorIDAcquirer::OnSensorID(int channelIndex, uint16_t sensorId)
{
    // The index comes from the device: anything outside the channels is ignored.
    if (channelIndex < 0 || channelIndex >= mChannelCount) {
        return;
    }
    mChannelSensorIds[channelIndex] = sensorId;
    mComplete = channelIndex == mCompletionIndex;
}

int KorvoBLEDriverSensorIDAcquirer::GetChannelSensorId(int index) const
{
    if (index < 0 || index >= mChannelCount) {
        return -1;
    }
    return mChannelSensorIds[index];
}

void KorvoBLEDriverSensorIDAcquirer::SetChannelCount(int count)
{
    // The index checks against mChannelCount stay inside the array only because of this clamp: 6
    // becomes 4, -2 becomes 0.
    mChannelCount = std::clamp(count, 0, kMaxChannels);
}

void KorvoBLEDriverSensorIDAcquirer::SetChannelSensorId(int index, int sensorId)
{
    // Checked against the array size, not the count, so ids may be stored before SetChannelCount.
    if (index >= 0 && index < kMaxChannels) {
        mChannelSensorIds[index] = sensorId;
    }
}

void KorvoBLEDriverSensorIDAcquirer::AttachDriver(KorvoBLEDriver* driver)
{
    if (mDriver != nullptr) {
        mDriver->SetEventHandler(nullptr);
    }
    mDriver = driver;
    if (mDriver != nullptr) {
        mDriver->SetEventHandler(this);
    }
}
