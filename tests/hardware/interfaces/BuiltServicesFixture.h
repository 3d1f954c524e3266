#pragma once

#include "hardware/DeviceRootFixture.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoInterfaceFactory.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "support/devices/FakeUsbBus.h"

#include <gtest/gtest.h>

#include <memory>

// The root on the services the engine start builds, with the shipped datasheets, over a simulated USB
// bus.
class BuiltServicesRootTest : public DeviceRootTest
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void AddServices(KorvoHardwareServices& services) override
    {
        HardwareBackends backends;
        backends.usbHost = mBus;
        KorvoHardwareServices built = BuildHardwareServices(std::move(backends));
        auto* factory = dynamic_cast<KorvoInterfaceFactory*>(built.interfaceFactory.get());
        ASSERT_NE(factory, nullptr);
        RegisterFamilies(*factory);
        built.firmwareDevices = services.firmwareDevices;
        services = std::move(built);
        mFactory = nullptr;
        mDrivers = nullptr;
    }
    // Families a test adds to those the builder registers.
    virtual void RegisterFamilies(KorvoInterfaceFactory&) {}

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
};
