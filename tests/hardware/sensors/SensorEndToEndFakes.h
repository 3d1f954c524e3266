#pragma once

#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoSensor.h"

#include <cstdint>
#include <vector>

// One analog port that hands the raw blocks of its device to the sensor placed on it.
class RawBlockInterface : public KorvoInterface
{
public:
    RawBlockInterface()
    {
        mChannel.SetChannelID(1);
        mChannel.SetInterface(this);
    }
    QString GetName() const override { return QStringLiteral("raw blocks"); }
    int32_t GetType() const override { return 5; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        return {const_cast<KorvoInterfaceChannel*>(&mChannel)};
    }
    QVector<Halyx::ISensor*> GetSensors() const override
    {
        return mChannel.GetSensor() != nullptr ? QVector<Halyx::ISensor*>{mChannel.GetSensor()}
                                               : QVector<Halyx::ISensor*>{};
    }
    bool IsChannelSensorConnected(const Halyx::IInterfaceChannel*) const override { return true; }

    void Place(KorvoSensor* sensor)
    {
        mChannel.SetSensor(sensor);
        sensor->SetChannels({&mChannel});
    }
    // Raw bytes as the device sends them; false when the port holds no sensor or the sensor refuses them.
    bool DeliverBytes(const uint8_t* bytes, int32_t count, bool singleRead)
    {
        auto* sensor = dynamic_cast<KorvoSensor*>(mChannel.GetSensor());
        return sensor != nullptr && sensor->ProcessRawData(bytes, count, singleRead);
    }
    // The device's samples, two bytes each, little-endian, as one block.
    bool Deliver(const std::vector<uint16_t>& samples)
    {
        std::vector<uint8_t> bytes;
        for (uint16_t sample : samples) {
            bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
            bytes.push_back(static_cast<uint8_t>(sample >> 8));
        }
        return DeliverBytes(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    }

    KorvoInterfaceChannel mChannel;
};
