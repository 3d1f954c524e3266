/*
 * Checks that a KX700 reached over Bluetooth LE works as a KX900Interface whose USB requests and
 * sample stream pass through a wireless sensor's tunnel. While the services are being set up, the
 * fixture puts a simulated sensor on the dongle scanner's list and a simulated KX900 behind it.
 * The tests connect by name, poll the root so that it notices a plugged sensor or a lost link, and
 * compare what the root reports with the simulated device's state. Connecting comes first, since
 * PlugSensor needs the interface it returns.
 */
#include "data/repository/RepositoryFixture.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/DeviceFakes.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/KX700TunnelServices.h"
#include "hardware/interfaces/KX900RunFixture.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "hardware/sensors/KorvoSensor.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/TunnelledKX900.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Shared by the simulated sensor and the lookup in ConnectListed, and expected back as the
// driver's device id and the interface's connection name, so these must keep using the same
// string.
const QString kKX700TunName = QStringLiteral("KX700 Interface 123-456");

class KX700TunEvents : public ZEventHandlerHost
{
public:
    void Watch(Halyx::IHalyx& root)
    {
        root.InterfaceDisconnected.AddHandler(MakeDelegate(this, &KX700TunEvents::OnDisconnected));
    }
    void OnDisconnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
    {
        mDisconnected.append(args.mInterface);
    }
    // Holds plain pointers that are not owned; the tests use them just to compare identity.
    QVector<Halyx::IInterface*> mDisconnected;
};

// The root on the engine's services with a wireless KX700 in its Bluetooth LE scanner's list: the
// interface's USB requests and its stream travel through the wireless sensor's tunnel.
class KX700TunnelTest : public KX900RunRootTest
{
protected:
    void AdjustServices(KorvoHardwareServices& services) override
    {
        // ListOnDongleScanner hands the sensor to the scanner, so a plain pointer is kept here,
        // and mKX700 refers to the same object.
        mSensor = new SimulatedWirelessSensor(kKX700TunName, 22);
        mSensor->SetConnectionInfo(QByteArray());
        mKX700 = std::make_unique<TunnelledKX900>(
            *mSensor, std::make_shared<SimulatedKX900>(SimulatedKX900::kKX700ProductId));
        ListOnDongleScanner(services, mSensor, mRelay);
    }
    void SetUp() override
    {
        KX900RunRootTest::SetUp();
        // Has to follow the base SetUp, because mRoot is needed to subscribe.
        mEvents.Watch(*mRoot);
    }
    void TearDown() override
    {
        // The base goes first, while mKX700 still exists, so whatever its teardown sends through
        // the tunnel still finds a device.
        KX900RunRootTest::TearDown();
        mKX700.reset();
    }

    // As the page's connect request goes: the listed device, the interface of its type, then the
    // connection by name.
    KX900Interface* ConnectListed()
    {
        QVector<Halyx::AvailableDevice> devices;
        mRoot->EnumerateAvailableDevices(nullptr, devices);
        for (const Halyx::AvailableDevice& device : devices) {
            if (device.name != kKX700TunName) {
                continue;
            }
            Halyx::IInterface* interface = mRoot->ConnectWirelessDevice(
                device.interfaceType, device.interfaceSubType, device.name, false, 0);
            if (interface == nullptr || !interface->ConnectTo(device.name)) {
                return nullptr;
            }
            return dynamic_cast<KX900Interface*>(interface);
        }
        return nullptr;
    }
    // Writes the id low byte first, so 4107 (0x100B) becomes 0B 10, and sets the record before the
    // poll that detects the port. The plug word is replaced, not extended: channel 1 gives 0x0002,
    // and a port plugged earlier no longer shows. The channel must exist on the interface; the
    // result is null if the sensor on it is no KorvoSensor.
    KorvoSensor* PlugSensor(KX900Interface& universal, int channel, uint16_t id)
    {
        const char record[2] = {char(id & 0xFF), char(id >> 8)};
        Device().SetSensorRecord(channel, QByteArray(record, 2));
        Device().SetPlugWord(1u << channel);
        mRoot->PollConnections();
        return dynamic_cast<KorvoSensor*>(universal.GetChannels().value(channel)->GetSensor());
    }
    SimulatedKX900& Device() { return mKX700->Device(); }

    // The relay scanner's callbacks keep a reference to this member, so it must outlive the
    // services that hold them.
    std::unique_ptr<ZBLEScanner> mRelay;
    SimulatedWirelessSensor* mSensor = nullptr; // owned by the scanner
    std::unique_ptr<TunnelledKX900> mKX700;
    KX700TunEvents mEvents;
};

TEST_F(KX700TunnelTest, TheListedDeviceBecomesAKX700ThatFindsItsSensorAndSamplesIntoARun)
{
    KX900Interface* universal = ConnectListed();
    ASSERT_NE(universal, nullptr);
    EXPECT_EQ(universal->GetType(), 22);
    EXPECT_FALSE(universal->IsLargeModel());
    UsbDriver* driver = universal->GetUsbDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetProductId(), SimulatedKX900::kKX700ProductId);
    EXPECT_EQ(driver->GetConnectionType(), 2);
    EXPECT_EQ(driver->GetDeviceId(), kKX700TunName);
    EXPECT_EQ(universal->GetConnectionName(), kKX700TunName);
    // The attach asked for the firmware and stopped the stream, through the tunnel.
    EXPECT_EQ(Device().RequestCount(0xF2), 1);
    EXPECT_GE(Device().RequestCount(0x83), 1);

    KorvoSensor* probe = PlugSensor(*universal, 1, 4107);
    ASSERT_NE(probe, nullptr) << "the plug word's port got no sensor";
    EXPECT_EQ(probe->GetSensorID(), 4107);
    // The stream request hands the samples out in pieces of the device's own sizes.
    const Pairs values = RecordKX900VoltageRun(*mRepository, *mRoot, *probe, Device(), [&] {
        // Checked from inside the run, since sampling has ended again by the time the recording
        // returns.
        EXPECT_TRUE(Device().Sampling());
        EXPECT_EQ(Device().Register(4, 1), 10000000u);
    });
    EXPECT_FALSE(universal->IsStreaming());
    EXPECT_FALSE(Device().Sampling());
    EXPECT_GT(Device().RequestCount(8), 0);
    ExpectKX900VoltageRun(values);
}

TEST_F(KX700TunnelTest, ARequestWithoutStatusIsTriedThreeTimesThenTheLinkGoesAndTheScanDetaches)
{
    KX900Interface* universal = ConnectListed();
    ASSERT_NE(universal, nullptr);
    Device().SetPlugWord(0x0001);
    // A successful read of 1 comes first, so that the 0 below can only stem from the missing
    // answers and not from the register's content.
    ASSERT_EQ(universal->Driver().ReadRegister(2, 0), 0x0001u);

    mKX700->SetUnanswered(true);
    // Counted as a difference because connecting and the read above have already sent requests.
    const int before = mKX700->Requests();
    EXPECT_EQ(universal->Driver().ReadRegister(2, 0), 0u);
    EXPECT_EQ(mKX700->Requests() - before, 3);
    ASSERT_TRUE(WaitFor([&] { return !mSensor->IsConnected(); }));

    // The lost link alone does not detach the interface here; this poll is what the test relies on
    // to drop the driver and raise the event.
    mRoot->PollConnections();
    EXPECT_EQ(universal->GetUsbDriver(), nullptr);
    EXPECT_TRUE(mEvents.mDisconnected.contains(universal));
    QVector<UsbDriver*> drivers;
    UsbDriverMgrList::GetDrivers(drivers, 14);
    EXPECT_TRUE(drivers.isEmpty());
}

} // namespace
