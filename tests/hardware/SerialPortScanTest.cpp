#include "drivers/serial/SerialPortManagerList.h"
#include "hardware/DeviceRootFixture.h"
#include "platform/serial/SimulatedSerialPorts.h"

namespace {

// The root built with the real serial port manager list over ports the test plugs in.
class SerialPortScanTest : public DeviceRootTest
{
protected:
    void AddServices(KorvoHardwareServices& services) override
    {
        auto ports = std::make_unique<SimulatedSerialPorts>();
        mPorts = ports.get();
        services.serialPortManagers = CreateSerialPortManagerList(std::move(ports));
    }

    SimulatedSerialPorts* mPorts = nullptr; // owned by the root's list
};

TEST_F(SerialPortScanTest, ABalanceAdapterReachesABalanceInterfaceThroughTheConnectionPoll)
{
    Record();
    mPorts->Plug(QStringLiteral("ttyS0"), QString());
    mPorts->Plug(QStringLiteral("ttyUSB0"), QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"));
    mRoot->PollConnections();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(Interface(0)->GetType(), 18);
    ASSERT_NE(Interface(0)->mSerial, nullptr);
    EXPECT_EQ(Interface(0)->mSerial->GetPortName(), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(Take(), (QStringList{"InterfaceAdded type 18", "InterfaceConnected type 18"}));

    mRoot->PollConnections();
    EXPECT_TRUE(Take().isEmpty());

    // Unplugged: the root lets go of the port before the list deletes it.
    mPorts->Unplug(QStringLiteral("ttyUSB0"));
    mRoot->PollConnections();
    EXPECT_EQ(Interface(0)->mSerial, nullptr);
    EXPECT_EQ(Take(), QStringList{"InterfaceDisconnected type 18"});

    mPorts->Plug(QStringLiteral("ttyUSB1"), QStringLiteral("USB\\VID_1A86&PID_7523"));
    mRoot->PollConnections();
    ASSERT_NE(Interface(0)->mSerial, nullptr);
    EXPECT_EQ(Interface(0)->mSerial->GetPortName(), QStringLiteral("ttyUSB1"));
}

} // namespace
