/*
 * Checks when the hardware root asks its services for a relay scanner and when it gives it back.
 * The fixture puts the services in place, creates the root from them and tears both down again.
 * One test passes in counting functions and drives the root through calls that must leave the
 * scanner alone and calls that need it. The other uses the built services, with a test peer on two
 * local ports answering for the companion, and follows a scan from start request to device report
 * to stop and process end.
 */
#include "drivers/ble/relay/BLESocketScanner.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "platform/process/OwnProgramProcesses.h"

#include "support/devices/BLERelayTestPeer.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Counts how often the root makes and ends its relay scanner, which stands for starting and ending
// the companion program.
struct RelayWiringCounts
{
    int obtained = 0;
    int released = 0;
    std::unique_ptr<ZBLEScanner> scanner;
};

class RelayScannerWiringTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The root goes before its services and the scanner, because destroying it calls the
        // release function it was given. A test that stops early at a failed ASSERT still passes
        // through here, so its root does not reach the next test.
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
        BLESocketScanner::DestroyInstance();
    }
    KorvoHardware& MakeRoot(KorvoHardwareServices services)
    {
        // The services are set before the root is created, so that it starts out with them.
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        return *KorvoHardware::GetInstance();
    }
};

} // namespace

TEST_F(RelayScannerWiringTest, TheRootMakesTheRelayScannerOnlyWhenBluetoothLEIsFirstNeeded)
{
    const struct
    {
        const char* use;
        std::function<void(KorvoHardware&)> act;
    } firstNeeds[] = {
        {"scan start", [](KorvoHardware& root) { root.StartWirelessScan(); }},
        {"device list",
         [](KorvoHardware& root) {
             QVector<Halyx::AvailableDevice> devices;
             root.EnumerateAvailableDevices(nullptr, devices);
         }},
        {"availability", [](KorvoHardware& root) { root.IsBLERelayAvailable(); }},
    };
    for (const auto& need : firstNeeds) {
        SCOPED_TRACE(need.use);
        RelayWiringCounts counts;
        KorvoHardwareServices services;
        // The root gets a bare pointer while counts keeps ownership, and both functions hold
        // counts by reference. The root therefore has to be destroyed before the loop pass ends,
        // or its release call would touch a dead object.
        services.relayScanner = RelayScannerService(
            [&counts]() -> IBLEScanner* {
                ++counts.obtained;
                counts.scanner = std::make_unique<ZBLEScanner>();
                return counts.scanner.get();
            },
            [&counts] {
                ++counts.released;
                counts.scanner.reset();
            });
        KorvoHardware& root = MakeRoot(std::move(services));
        // Polls, power changes and stopping a scan never start the companion.
        root.PollConnections();
        root.Suspend();
        root.Resume();
        root.StopWirelessScan();
        EXPECT_EQ(counts.obtained, 0);

        // The second use has to find the scanner from the first, so obtained stays at 1 instead of
        // reaching 2.
        need.act(root);
        need.act(root);
        EXPECT_EQ(counts.obtained, 1);
        KorvoHardware::DestroyInstance();
        EXPECT_EQ(counts.released, 1);
    }
}

// The engine's own services: the scan start reaches the companion, its reports reach the root's
// device list, and the root's teardown ends the companion.
TEST_F(RelayScannerWiringTest, AScanThroughTheRootStartsTheCompanionAndListsWhatItReports)
{
    QTemporaryDir dir;
    const auto ports = BLERelayFreePorts();
    BLERelayTestPeer peer(ports.first, ports.second);
    BLESocketScannerSettings settings;
    settings.programPath = QStringLiteral(LUMORA_IDLE_CHILD);
    settings.pidFilePath = dir.filePath("relay.pid");
    settings.client.requestPort = ports.first;
    settings.client.eventPort = ports.second;
    // The scanner is created lazily, so its settings must be in place before the first scan; the
    // null check below shows that building the services and the root creates none.
    BLESocketScanner::SetSettings(settings);
    KorvoHardware& root = MakeRoot(BuildHardwareServices(HardwareBackends{}));
    ASSERT_EQ(BLESocketScanner::PeekInstance(), nullptr);

    EXPECT_TRUE(root.StartWirelessScan());
    BLESocketScanner* scanner = BLESocketScanner::PeekInstance();
    ASSERT_NE(scanner, nullptr);
    const qint64 pid = scanner->RelayProcessId();
    EXPECT_TRUE(GetSystemOwnProgramProcesses().IsRunning(pid, settings.programPath));
    // The request crosses a socket and arrives some time after the call returns. ASSERT rather
    // than EXPECT, since reading Requests()[0] with nothing received would be out of range.
    ASSERT_TRUE(WaitFor([&] { return peer.RequestCount() == 1; }));
    EXPECT_NE(std::get_if<RelayStartScan>(&peer.Requests()[0]), nullptr);

    BLEScanRecord record;
    record.name = QStringLiteral("Temperature 480-271");
    record.interfaceType = 1030;
    record.rssi = -55;
    peer.SendEvent(RelayDeviceReport{record});
    QVector<Halyx::AvailableDevice> devices;
    ASSERT_TRUE(WaitFor([&] {
        // Emptied on each try, so the list holds the result of one enumeration and index 0 is the
        // reported device.
        devices.clear();
        root.EnumerateAvailableDevices(nullptr, devices);
        return !devices.isEmpty();
    }));
    EXPECT_EQ(devices[0].name, record.name);
    EXPECT_EQ(devices[0].interfaceType, 1030);
    EXPECT_EQ(devices[0].rssi, -55);

    root.StopWirelessScan();
    EXPECT_NE(std::get_if<RelayStopScan>(&peer.Requests().back()), nullptr);
    KorvoHardware::DestroyInstance();
    EXPECT_EQ(BLESocketScanner::PeekInstance(), nullptr);
    // The pid was copied earlier because the scanner that knew it is gone by now.
    EXPECT_FALSE(GetSystemOwnProgramProcesses().IsRunning(pid, settings.programPath));
}
