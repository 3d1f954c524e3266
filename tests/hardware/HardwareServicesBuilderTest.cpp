#include "hardware/DeviceRootFixture.h"
#include "hardware/HardwareServicesBuilder.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/devices/FakeUsbBus.h"

#include <gtest/gtest.h>

namespace {

// The root on the services the engine start builds, over a simulated USB bus and serial ports; only
// the interface factory is the test's.
class HardwareServicesBuilderTest : public DeviceRootTest
{
protected:
    void AddServices(KorvoHardwareServices& services) override
    {
        HardwareBackends backends;
        backends.usbHost = mBus;
        auto ports = std::make_unique<SimulatedSerialPorts>();
        mPorts = ports.get();
        backends.serialPorts = std::move(ports);
        KorvoHardwareServices built = BuildHardwareServices(std::move(backends));
        built.interfaceFactory = std::move(services.interfaceFactory);
        built.firmwareDevices = services.firmwareDevices;
        services = std::move(built);
        mDrivers = nullptr;
    }

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    SimulatedSerialPorts* mPorts = nullptr; // owned by the root's list
};

TEST_F(HardwareServicesBuilderTest, DevicesOnTheBusAndPortsReachInterfacesThroughTheConnectionPoll)
{
    Record();
    mBus->Plug(QStringLiteral("1-2"), std::make_shared<FakeUsbDevice>(0x0945, 9));
    mPorts->Plug(QStringLiteral("ttyUSB0"), QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"));
    mRoot->PollConnections();

    ASSERT_EQ(mRoot->GetInterfaces().size(), 2);
    DeviceInterface* wired = Interface(0)->GetType() == 7 ? Interface(0) : Interface(1);
    DeviceInterface* balance = wired == Interface(0) ? Interface(1) : Interface(0);
    EXPECT_EQ(wired->GetType(), 7);
    ASSERT_NE(wired->mUsb, nullptr);
    EXPECT_EQ(wired->mUsb->GetProductId(), 9);
    EXPECT_EQ(balance->GetType(), 18);
    ASSERT_NE(balance->mSerial, nullptr);
    EXPECT_EQ(balance->mSerial->GetPortName(), QStringLiteral("ttyUSB0"));

    // The same devices are not reported again.
    Take();
    mRoot->PollConnections();
    EXPECT_TRUE(Take().isEmpty());

    // Unplugged, each interface lets go of its transport before the managers delete it.
    mBus->Unplug(QStringLiteral("1-2"));
    mPorts->Unplug(QStringLiteral("ttyUSB0"));
    mRoot->PollConnections();
    EXPECT_EQ(balance->mSerial, nullptr);
    const QStringList lines = Take();
    EXPECT_TRUE(lines.contains(QStringLiteral("InterfaceDisconnected type 18")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("InterfaceDisconnected type 7")))
        << lines.join('\n').toStdString();
}

} // namespace
