#pragma once

#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "hardware/interfaces/ISensorChannelIDAcquirer.h"

class KorvoBLEDriver;

// Gathers the sensor ids that a cabled wireless device reports for its channels, so that its
// interface object is made with them. Lives on the stack of the USB arrival.
class KorvoBLEDriverSensorIDAcquirer : public IKorvoBLEDriverEvents, public ISensorChannelIDAcquirer
{
public:
    KorvoBLEDriverSensorIDAcquirer() = default;
    ~KorvoBLEDriverSensorIDAcquirer() override;
    KorvoBLEDriverSensorIDAcquirer(const KorvoBLEDriverSensorIDAcquirer&) = delete;
    KorvoBLEDriverSensorIDAcquirer& operator=(const KorvoBLEDriverSensorIDAcquirer&) = delete;

    void OnSensorID(int channelIndex, uint16_t sensorId) override;

    bool IsComplete() const override { return mComplete; }
    int GetChannelCount() const override { return mChannelCount; }
    int GetChannelSensorId(int index) const override;

    // At most four channels; the report of the completion channel completes the acquisition.
    void SetChannelCount(int count);
    void SetCompletionIndex(int index) { mCompletionIndex = index; }
    void SetChannelSensorId(int index, int sensorId);
    // Becomes the driver's receiver (null detaches).
    void AttachDriver(KorvoBLEDriver* driver);

    static constexpr int kMaxChannels = 4;

private:
    bool mComplete = false;
    int mCompletionIndex = 0;
    int mChannelCount = 0;
    int mChannelSensorIds[kMaxChannels] = {0, 0, 0, 0};
    KorvoBLEDriver* mDriver = nullptr; // not owned
};
