/*
 * Drives a whole firmware update of the simulated datalogger, started through its registry entry
 * and carried on by polls of the hardware root. The fixture fills a resource folder, reads the
 * shipped versions from it and builds the root over a fake bus; the test then changes the device's
 * mark and polls again for the next pass. States and written data are read straight after a poll,
 * so a pass has to be over when the poll returns.
 */
#include "FirmwareTestBench.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/KorvoFirmwareUpgradeEventArgs.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "hardware/KorvoHardware.h"
#include "support/FirmwareRecords.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using State = FirmwareUpdateState;

const QString kDrxFolder = QStringLiteral("\\\\__flash\\datasheets");

// The first byte is the seed and each next one is 11 higher modulo 256, so seed 2 gives 2, 13, 24.
// The fixture's images have different seeds, so one written in another's place does not compare
// equal.
QByteArray DrxBytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i * 11 + seed);
    }
    return bytes;
}

QByteArray DrxRecords(uint32_t address, const QByteArray& bytes)
{
    QByteArray text;
    for (int at = 0; at < bytes.size(); at += 32) {
        text += firmware_records::SRecord(3, address + uint32_t(at), bytes.mid(at, 32));
    }
    return text;
}

class DrxStatuses : public ZEventHandlerHost
{
public:
    DrxStatuses()
    {
        ZFirmwareUpgradeManager::GetInstance()->AddStatusHandler(MakeDelegate(this, &DrxStatuses::On));
    }
    ~DrxStatuses() override
    {
        ZFirmwareUpgradeManager::GetInstance()->RemoveStatusHandler(MakeDelegate(this, &DrxStatuses::On));
    }
    void On(KorvoFirmwareUpgradeStatusEventArgs& args) { events.push_back(args); }
    std::vector<KorvoFirmwareUpgradeStatusEventArgs> events;
};

// The hardware root over a simulated bus with the process's firmware registry, and a resource folder
// of the test's own with the datalogger's images, their shipped versions and datasheets.
class DrxUpdateRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.Ready());
        Write(QStringLiteral("Firmware/versions.txt"), "drx.srec 2.0\ndrxFPGA.rbf 2.0\ndrxMSP430.srec 2.0\n");
        Write(QStringLiteral("Firmware/drxbootx.srec"), DrxRecords(0x20000000, DrxBytes(200, 1)));
        Write(QStringLiteral("Firmware/drxMSP430.srec"), DrxRecords(0x8000, mMsp430));
        Write(QStringLiteral("Firmware/drxFPGA.rbf"), mFpga);
        Write(QStringLiteral("Firmware/drx.srec"), DrxRecords(0x10000000, mMain));
        Write(QStringLiteral("Sensors/probe.sds"), mDatasheet);
        Write(QStringLiteral("Sensors/QZSensors_enu.swr"), "strings");
        Write(QStringLiteral("Sensors/datasheet.lang"), "lang");
        // The list comes from versions.txt, so this has to follow the writes, and it has to
        // precede the first poll, which gives the found device its available versions.
        FirmwareCatalog::ReadVersionList();
        mRootOverBus = std::make_unique<firmware_bench::RootOverBus>(mBus);
        mRoot = mRootOverBus->Root();
    }
    void Write(const QString& relative, const QByteArray& bytes)
    {
        ASSERT_TRUE(mFolder.Write(relative, bytes));
    }
    // The datalogger leaves the bus and comes back running what the mark names; the root's poll finds it.
    void Return(const char* mark)
    {
        mBus->Unplug(QStringLiteral("1-4"));
        // This poll lets the root see the port empty; without it the unplug and the plug would
        // both fall between two polls. The mark changes while the device is off the bus.
        mRoot->PollConnections();
        mDevice->SetDeviceInfo(1, 0, mark);
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        mRoot->PollConnections();
    }

    firmware_bench::FirmwareFolder mFolder{true};
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::unique_ptr<firmware_bench::RootOverBus> mRootOverBus; // goes before the folder
    ZFirmwareUpgradeManager* mRegistry = ZFirmwareUpgradeManager::GetInstance();
    KorvoHardware* mRoot = nullptr;
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(6, 1);
    const QByteArray mMsp430 = DrxBytes(0x400, 2);
    const QByteArray mFpga = DrxBytes(3000, 3);
    const QByteArray mMain = DrxBytes(6000, 4);
    const QByteArray mDatasheet = DrxBytes(1500, 5);
};

// Old firmware found by the root's scan: the update tags the datalogger and restarts it; back in its
// boot loader it takes its three images; back in its application it takes the datasheets, and the
// update ends at 100 without failure.
TEST_F(DrxUpdateRootTest, AnUpdateRunsThroughItsThreePassesAsTheDataloggerReturns)
{
    mDevice->SetDeviceInfo(1, 0, "A");
    // The length is passed because the bytes hold zeros: taken as a plain C string, the reply
    // would end after its first byte. The third byte, 0x42, is the letter B, the boot loader's
    // mark.
    mDevice->SetServiceReply(0x1C, QByteArray("\x01\x00\x42\x00\x00\x00", 6));
    mDevice->SetRemoteFile(kDrxFolder + QStringLiteral("\\datasheet.lang"), "old");
    mDevice->SetRemoteFile(kDrxFolder + QStringLiteral("\\gone.sds"), "old");
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    mRoot->PollConnections();
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    const std::shared_ptr<KorvoFirmwareDevice> entry = mRegistry->GetDevices().first();
    // The components older than shipped: main, FPGA and power manager; the datasheets are there.
    const FirmwareComponentList found = entry->GetComponents();
    ASSERT_EQ(found.components.size(), 4);
    EXPECT_EQ(found.components[3].current.major, 1);
    for (const FirmwareComponent& component : found.components) {
        EXPECT_EQ(component.available.major, component.id == 17 ? 1 : 2) << component.id;
    }
    // Takes the place of real waiting. The device turns to X once the program at 0x20000000, where
    // drxbootx.srec loads, has been run; if the mark never changed, the boot-loader pass would end
    // failed.
    entry->mSleeper = [this](int) {
        if (mDevice->Firmware().Runs().contains(0x20000000)) {
            mDevice->SetDeviceInfo(1, 0, "X");
        }
    };
    DrxStatuses statuses;

    ASSERT_TRUE(entry->RequestStart());
    mRoot->PollConnections();
    EXPECT_EQ(entry->GetState(), State::AwaitingReconnect);
    EXPECT_NE(entry->mUniqueId, 0u);

    // The test keeps the entry from the first scan, so the states read from here on show that the
    // returning datalogger carries on with that same entry.
    Return("B");
    EXPECT_EQ(entry->GetState(), State::AwaitingReconnect);
    EXPECT_EQ(mDevice->Firmware().RunTarget(0x1B, 0x8000, mMsp430.size()), mMsp430);
    // The FPGA file is raw bytes without addresses, so its target starts at 0, while the other two
    // images land where their records say.
    EXPECT_EQ(mDevice->Firmware().RunTarget(0x17, 0, mFpga.size()), mFpga);
    EXPECT_EQ(mDevice->Firmware().Memory(0x10000000, mMain.size()), mMain);

    Return("A");
    EXPECT_EQ(entry->GetState(), State::Finished);
    // The scan did not find the datasheets older than shipped, yet they are sent: writing the main
    // firmware has made them due.
    EXPECT_EQ(mDevice->RemoteFile(kDrxFolder + QStringLiteral("\\probe.sds")), mDatasheet);
    EXPECT_EQ(mDevice->RemoteFile(kDrxFolder + QStringLiteral("\\datasheet.lang")), QByteArray("lang"));
    EXPECT_FALSE(mDevice->HasRemoteFile(kDrxFolder + QStringLiteral("\\gone.sds")));
    ASSERT_FALSE(statuses.events.empty());
    EXPECT_EQ(statuses.events.back().percent, 100);
    EXPECT_TRUE(statuses.events.back().finished);
    for (const auto& event : statuses.events) {
        EXPECT_FALSE(event.failed);
    }
}

} // namespace
