/*
 * Runs the root on the services that BuildHardwareServices assembles, with simulated transports
 * underneath, to show that devices plugged in below become interfaces above. The fixtures replace
 * the fake services of the base fixture just before the root is created. Tests then plug or unplug
 * devices on the fakes and call PollConnections, since that is when the root notices the change.
 * Interfaces still come from the test's own factory, so their transports and journal lines can be
 * inspected.
 */
#include "hardware/DeviceRootFixture.h"
#include "hardware/HardwareServicesBuilder.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedBreezor.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace {

// The root on the services the engine start builds, over a simulated USB bus and serial ports; only
// the interface factory is the test's.
class HardwareServicesBuilderTest : public DeviceRootTest
{
protected:
    // Called from SetUp after the base fixture has filled in its fakes and before the root exists.
    // The factory and the firmware devices are carried over first; the final move then replaces
    // the rest, including the fake drivers.
    void AddServices(KorvoHardwareServices& services) override
    {
        HardwareBackends backends;
        backends.usbHost = mBus;
        auto ports = std::make_unique<SimulatedSerialPorts>();
        mPorts = ports.get();
        backends.serialPorts = std::move(ports);
        // Null in this fixture, which means no classic radio. The derived fixture sets it before
        // calling this method.
        backends.classicBluetooth = mClassic;
        KorvoHardwareServices built = BuildHardwareServices(std::move(backends));
        built.interfaceFactory = std::move(services.interfaceFactory);
        built.firmwareDevices = services.firmwareDevices;
        services = std::move(built);
        // The fake drivers were dropped with the old services, so the borrowed pointer would
        // dangle. Tests on this fixture cannot use mDrivers.
        mDrivers = nullptr;
    }

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    SimulatedSerialPorts* mPorts = nullptr; // owned by the root's list
    std::shared_ptr<IClassicBluetooth> mClassic;
};

// The same, with a classic radio that has a paired wireless interface in reach.
class ClassicServicesBuilderTest : public HardwareServicesBuilderTest
{
protected:
    void AddServices(KorvoHardwareServices& services) override
    {
        mPeer = std::make_shared<SimulatedBreezor>(11, 1);
        SimulatedClassicRadio::Device device;
        device.info.name = QStringLiteral("Breezor-00042");
        device.info.address = 42;
        device.info.authenticated = true;
        device.peer = mPeer;
        auto radio = std::make_shared<SimulatedClassicRadio>();
        radio->SetDevices({device});
        mClassic = radio;
        // Has to come last: the base method copies mClassic into the backends, so a radio assigned
        // afterwards would never reach the root.
        HardwareServicesBuilderTest::AddServices(services);
    }

    std::shared_ptr<SimulatedBreezor> mPeer;
};

TEST_F(HardwareServicesBuilderTest, DevicesOnTheBusAndPortsReachInterfacesThroughTheConnectionPoll)
{
    Record();
    mBus->Plug(QStringLiteral("1-2"), std::make_shared<FakeUsbDevice>(0x0945, 9));
    mPorts->Plug(QStringLiteral("ttyUSB0"), QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"));
    mRoot->PollConnections();

    ASSERT_EQ(mRoot->GetInterfaces().size(), 2);
    // The test does not assume whether the USB device or the serial port is reported first; it
    // picks the two interfaces apart by type.
    DeviceInterface* wired = Interface(0)->GetType() == 7 ? Interface(0) : Interface(1);
    DeviceInterface* balance = wired == Interface(0) ? Interface(1) : Interface(0);
    EXPECT_EQ(wired->GetType(), 7);
    // Product 9 on the bus must arrive as a type 7 interface holding that very device, and the
    // FTDI port as type 18 holding a serial port and not a USB driver.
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

TEST_F(ClassicServicesBuilderTest, APairedWirelessInterfaceIsListedAndOpensAsAnInterfaceOverItsLink)
{
    Record();
    // This interface just stands for the one that asks; it is never added to the root, which is
    // why the interface count below is one and not two.
    DeviceInterface asker(mJournal, 17, 0);
    const auto listed = [&] {
        QVector<Halyx::AvailableDevice> devices;
        mRoot->EnumerateAvailableDevices(&asker, devices);
        return devices;
    };
    QVector<Halyx::AvailableDevice> devices = listed();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].name, QStringLiteral("Breezor-00042"));
    EXPECT_EQ(devices[0].interfaceType, 17);
    EXPECT_FALSE(devices[0].isConnected);

    // Opening by name with no interface given makes the root create one. Listing again must then
    // show the same single device, now marked as connected.
    mRoot->OpenUsbDeviceFor(nullptr, QStringLiteral("Breezor-00042"));
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(Interface(0)->GetType(), 17);
    ASSERT_NE(Interface(0)->mUsb, nullptr);
    EXPECT_EQ(Interface(0)->mUsb->GetDeviceId(), QStringLiteral("Breezor-00042"));
    devices = listed();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_TRUE(devices[0].isConnected);

    // The link breaks: the next poll's scan takes the interface away.
    mPeer->DropLink();
    QDeadlineTimer deadline(10000);
    // The scan may need more than one poll to notice the broken link, so polling repeats until the
    // interface is gone. The ten-second limit turns a hang into a failed check below.
    while (mRoot->GetInterfaces().size() == 1 && !deadline.hasExpired()) {
        mRoot->PollConnections();
    }
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
}

} // namespace
