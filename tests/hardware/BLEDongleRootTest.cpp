/*
 * Runs one scan from start to stop through the hardware root, with a simulated dongle behind a
 * simulated serial port. The services go in before the root is created, the dongle advertises only
 * once it is discovering, and the root is destroyed before the locals its services refer to.
 */
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "platform/serial/SimulatedSerialPorts.h"

#include "support/WaitFor.h"
#include "support/devices/SimulatedDongle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Asks the root afresh on each call, so it can be polled from WaitFor; the name must match in
// full.
bool DongleRootLists(KorvoHardware& root, const QString& name)
{
    QVector<Halyx::AvailableDevice> devices;
    root.EnumerateAvailableDevices(nullptr, devices);
    for (const Halyx::AvailableDevice& device : devices) {
        if (device.name == name) {
            return true;
        }
    }
    return false;
}

} // namespace

// The built services give the root a dongle scanner on the computer's serial ports: a plugged-in
// dongle is used first and the companion program is not needed.
TEST(BLEDongleRoot, TheRootScansThroughAPluggedInDongle)
{
    QTemporaryDir folder;
    SimulatedDongle dongle(folder.path(), QStringLiteral("ttyACM0"));
    ASSERT_TRUE(dongle.IsValid());
    SimulatedPeripheral cart;
    cart.address = QByteArray::fromHex("0a0b0c0d0e0f");
    cart.advertisement = SimulatedPeripheral::NameAd("Cart 123-456>A");
    const int index = dongle.AddPeripheral(cart);

    auto ports = std::make_unique<SimulatedSerialPorts>(folder.path());
    // The port name and folder are the ones the dongle was made with, which ties the two together.
    // Plugging comes before the move below, which leaves this pointer null.
    ports->Plug(QStringLiteral("ttyACM0"), QStringLiteral("USB\\VID_2458&PID_0001"));
    HardwareBackends backends;
    backends.serialPorts = std::move(ports);
    KorvoHardwareServices services = BuildHardwareServices(std::move(backends));
    int relayObtained = 0;
    std::unique_ptr<ZBLEScanner> relay;
    services.relayScanner = RelayScannerService(
        [&]() -> IBLEScanner* {
            ++relayObtained;
            relay = std::make_unique<ZBLEScanner>();
            return relay.get();
        },
        [&] { relay.reset(); });
    KorvoHardware::SetServices(std::move(services));
    KorvoHardware::CreateInstance(true);
    KorvoHardware& root = *KorvoHardware::GetInstance();

    EXPECT_TRUE(root.StartWirelessScan());
    // Still zero after the scan started, so the relay callback was not run.
    EXPECT_EQ(relayObtained, 0);
    EXPECT_TRUE(root.IsBLEDongleOpen());
    ASSERT_TRUE(WaitFor([&] { return dongle.Discovering(); }));
    ASSERT_TRUE(dongle.Advertise(index));
    // The advertised "Cart 123-456>A" has to be listed as "Cart 123-456": with ">A" left on, the
    // exact comparison would fail until the deadline.
    EXPECT_TRUE(WaitFor([&] { return DongleRootLists(root, QStringLiteral("Cart 123-456")); }));
    root.StopWirelessScan();
    EXPECT_TRUE(WaitFor([&] { return !dongle.Discovering(); }));

    KorvoHardware::DestroyInstance();
    // The relay callbacks capture this test's locals by reference, so they must not stay installed
    // after it returns.
    KorvoHardware::SetServices({});
}
