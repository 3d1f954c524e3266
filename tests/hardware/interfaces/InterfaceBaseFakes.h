#pragma once

#include "hardware/DeviceRootFixture.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/ISensorFactory.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/MeasurementFakes.h"

#include <QPair>
#include <QVector>

// An interface family of the least kind: its channels from the datasheet, its device a USB driver, and
// a connection poll that identifies the sensors the test plugs into its channels.
class BaseFamily : public KorvoInterface
{
public:
    explicit BaseFamily(int32_t type)
    {
        SetType(type);
        LoadInterfaceDefinition(type);
    }
    bool IsConnected() const override { return mConnected || KorvoInterface::IsConnected(); }
    UsbDriver* GetUsbDriver() const override { return mUsb; }
    bool SetUsbDriver(UsbDriver* driver) override
    {
        mUsb = driver;
        return true;
    }
    void PollForConnections() override
    {
        for (const auto& plugged : mPlugged) {
            AddSensor({mChannels.value(plugged.first)}, plugged.second, 0, 0);
        }
        mPlugged.clear();
    }
    KorvoInterfaceChannel* Channel(int index) const
    {
        return dynamic_cast<KorvoInterfaceChannel*>(mChannels.value(index));
    }

    bool mConnected = true;
    UsbDriver* mUsb = nullptr; // not owned
    // (channel index, sensor id) the next connection poll identifies.
    QVector<QPair<int, int32_t>> mPlugged;
};

// Makes BaseFamily interfaces for every type.
class BaseFamilyFactory : public IInterfaceFactory
{
public:
    Halyx::IInterface* NewInterface(int32_t type, int32_t, ISensorChannelIDAcquirer*) override
    {
        mLast = new BaseFamily(type);
        return mLast;
    }
    BaseFamily* mLast = nullptr; // owned by the root
};

// A sensor that counts its deletions.
class CountedSensor : public KorvoSensor
{
public:
    explicit CountedSensor(int& deleted) : mDeleted(deleted) {}
    ~CountedSensor() override { ++mDeleted; }

private:
    int& mDeleted;
};

// Plain sensor objects that the root reads their datasheet into; none for a refused id.
class PlainSensorFactory : public ISensorFactory
{
public:
    KorvoSensor* NewSensor(int32_t id) override
    {
        return mRefused.contains(id) ? nullptr : new CountedSensor(mDeleted);
    }
    QVector<int32_t> mRefused;
    int mDeleted = 0;
};

// The real root with the shipped datasheets, base-family interfaces and datasheet sensors.
class InterfaceBaseTest : public DeviceRootTest
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void AddServices(KorvoHardwareServices& services) override
    {
        auto factory = std::make_unique<BaseFamilyFactory>();
        mBaseFactory = factory.get();
        services.interfaceFactory = std::move(factory);
        auto sensors = std::make_unique<PlainSensorFactory>();
        mSensorFactory = sensors.get();
        services.sensorFactory = std::move(sensors);
    }

    BaseFamilyFactory* mBaseFactory = nullptr;    // owned by the root
    PlainSensorFactory* mSensorFactory = nullptr; // owned by the root
};
