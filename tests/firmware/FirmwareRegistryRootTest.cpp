#include "FirmwareTestBench.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "support/devices/FakeUsbBus.h"
#include "drivers/modulon/ModulonDriver.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/SimulatedRestarts.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The state of the entry each update announcement is about, as the registry's poll starts it.
class AnnouncedStates : public ZEventHandlerHost
{
public:
    explicit AnnouncedStates(ZFirmwareUpgradeManager* registry) : mRegistry(registry)
    {
        mRegistry->AddStatusHandler(MakeDelegate(this, &AnnouncedStates::OnStatus));
    }
    ~AnnouncedStates() override
    {
        mRegistry->RemoveStatusHandler(MakeDelegate(this, &AnnouncedStates::OnStatus));
    }
    void OnStatus(KorvoFirmwareUpgradeStatusEventArgs& args)
    {
        if (args.percent == -1 && mRegistry->GetDevices().size() == 1) {
            mStates.push_back(mRegistry->GetDevices().first()->GetState());
        }
    }

    ZFirmwareUpgradeManager* mRegistry;
    std::vector<FirmwareUpdateState::Enum> mStates;
};

// The hardware root on the services the engine start builds, over a simulated bus, telling the
// process's firmware registry of its devices.
class FirmwareRegistryRootTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sResources = GetCommonResourcePath();
        SetCommonResourcePath(QStringLiteral(LUMORA_RESOURCES_DIR));
        ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        ZHWResourceInfo::GetInstance()->ReloadStrings();
    }
    static void TearDownTestSuite() { SetCommonResourcePath(sResources); }
    void SetUp() override { FirmwareCatalog::Reset(); }
    void TearDown() override { FirmwareCatalog::Reset(); }
    // Plugs or pulls the device of port 1-4 and runs the root's connection poll.
    void Plug(const std::shared_ptr<SimulatedModulonDevice>& device)
    {
        mBus->Plug(QStringLiteral("1-4"), device);
        mRoot->PollConnections();
    }
    void Unplug()
    {
        mBus->Unplug(QStringLiteral("1-4"));
        mRoot->PollConnections();
    }
    UsbDriver* InterfaceDriver() const
    {
        const auto interfaces = mRoot->GetInterfaces();
        return interfaces.size() == 1 ? interfaces.first()->GetUsbDriver() : nullptr;
    }

    static QString sResources;
    // A second-generation Cordix whose application keeps its version mark in flash, restarting on the bus.
    std::shared_ptr<SimulatedModulonDevice> PlugRestartingLink()
    {
        auto link = std::make_shared<SimulatedModulonDevice>(2, 1);
        link->SetDeviceInfo(2, 1, "F");
        link->Firmware().AddFlashRegion({kFlashBase, 0x20000, 0x1000});
        link->Firmware().SetMemory(kMarker, QByteArray("V\x02\x01", 3));
        link->Firmware().SetMemory(kKept, QByteArray("kept"));
        mBus->PlugRestarting(QStringLiteral("1-4"), link, {kMarker, 2, 0});
        mRoot->PollConnections();
        return link;
    }
    // A driver on the interface the root holds, as a procedure makes one.
    std::unique_ptr<ModulonDriver> Driver() const
    {
        auto driver = std::make_unique<ModulonDriver>(false);
        driver->SetUsbDriver(InterfaceDriver());
        return driver;
    }

    static constexpr uint32_t kFlashBase = 0x3000;
    static constexpr uint32_t kMarker = 0x3010;
    static constexpr uint32_t kBody = 0x3100;
    static constexpr uint32_t kKept = 0x5000;
    static constexpr uint32_t kIdPlace = 0x40001F00; // RAM, where this family keeps its id
    // The scans before a restarted device's reboot time is up, and the first one after.
    void PollNow() { mRoot->PollConnections(); }
    void PollLater()
    {
        mNow += kRebootMs;
        mRoot->PollConnections();
    }

    static constexpr qint64 kRebootMs = 500;
    qint64 mNow = 0;
    std::shared_ptr<RestartingUsbBus> mBus =
        std::make_shared<RestartingUsbBus>([this] { return mNow; }, kRebootMs);
    firmware_bench::RootOverBus mRootOverBus{mBus};
    ZFirmwareUpgradeManager* mRegistry = ZFirmwareUpgradeManager::GetInstance();
    KorvoHardware* mRoot = mRootOverBus.Root();
};

QString FirmwareRegistryRootTest::sResources;

// A link registers when the scan finds it; tagged and restarted, it keeps its entry while away and
// continues it when it returns with its id; once its update ended, its entry goes with it.
TEST_F(FirmwareRegistryRootTest, TheRootsScanRegistersForgetsAndContinuesEntries)
{
    auto link = std::make_shared<SimulatedModulonDevice>(2, 1);
    link->SetDeviceInfo(1, 5, "F");
    Plug(link);
    UsbDriver* first = InterfaceDriver();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    const std::shared_ptr<KorvoFirmwareDevice> entry = mRegistry->GetDevices().first();
    EXPECT_EQ(mRegistry->FindDeviceByUsbDriver(first), entry.get());
    EXPECT_EQ(entry->GetState(), FirmwareUpdateState::Idle);
    EXPECT_EQ(entry->mDisplayName, QStringLiteral("Cordix"));
    EXPECT_EQ(mRoot->GetInterfaces().first()->GetFirmwareVersion(), QStringLiteral("Cordix version 1.5"));

    // What an update's first pass leaves: the id in the device, the entry awaiting it.
    ASSERT_TRUE(entry->WriteUniqueId());
    entry->mState.store(FirmwareUpdateState::AwaitingReconnect);
    Unplug();
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    EXPECT_EQ(entry->mUsbDriver, nullptr);

    Plug(link);
    UsbDriver* second = InterfaceDriver();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    EXPECT_EQ(mRegistry->GetDevices().first(), entry);
    EXPECT_EQ(entry->mUsbDriver, second);
    EXPECT_EQ(entry->GetName(), second->GetDeviceId());
    // The root's poll ran the update: nothing is due without a shipped version.
    EXPECT_EQ(entry->GetState(), FirmwareUpdateState::Finished);

    const auto held = mRegistry->GetDevices();
    Unplug();
    EXPECT_TRUE(mRegistry->GetDevices().isEmpty());
    EXPECT_EQ(held.first()->GetState(), FirmwareUpdateState::Finished);
}

// Told to restart into its boot loader, a tagged interface leaves at the root's next scan and comes back
// at the scan after in its boot loader with its id, continuing its entry; a run request then brings back
// the application with the version of what was written.
TEST_F(FirmwareRegistryRootTest, ARestartedInterfaceReturnsThroughTheScanAndContinuesItsEntry)
{
    const auto link = PlugRestartingLink();
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    const std::shared_ptr<KorvoFirmwareDevice> entry = mRegistry->GetDevices().first();
    ASSERT_TRUE(entry->WriteUniqueId());
    entry->mState.store(FirmwareUpdateState::AwaitingReconnect);
    AnnouncedStates announced(mRegistry);

    ASSERT_TRUE(Driver()->SetRadioBootMode(0));
    EXPECT_TRUE(link->RestartPending());
    uint8_t info[8] = {};
    int major = 0;
    int minor = 0;
    EXPECT_FALSE(Driver()->GetDeviceInfo(&major, &minor, info, sizeof(info), 0)); // rebooting
    PollNow();
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_EQ(entry->mUsbDriver, nullptr);
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);

    PollLater();
    ASSERT_NE(InterfaceDriver(), nullptr);
    EXPECT_EQ(link->NowRunning(), SimulatedModulonDevice::Running::BootLoader);
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    EXPECT_EQ(mRegistry->GetDevices().first(), entry);
    EXPECT_EQ(entry->mUsbDriver, InterfaceDriver());
    EXPECT_TRUE(entry->mBootMode);
    EXPECT_EQ(announced.mStates,
              (std::vector<FirmwareUpdateState::Enum>{FirmwareUpdateState::AwaitingReconnect,
                                                      FirmwareUpdateState::StartRequested}));
    EXPECT_EQ(KorvoFirmwareDevice::ReadUniqueId(InterfaceDriver()), entry->mUniqueId);

    // What a writer leaves: the new image with its version mark, then the run request.
    const auto driver = Driver();
    ASSERT_TRUE(driver->EraseFlashSector(kFlashBase));
    const QByteArray mark("V\x02\x03", 3);
    ASSERT_TRUE(driver->ProgramFlash(kMarker, reinterpret_cast<const uint8_t*>(mark.constData()), 3));
    ASSERT_TRUE(driver->RunFirmware(kFlashBase));
    PollNow();
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    PollLater();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(link->NowRunning(), SimulatedModulonDevice::Running::Application);
    EXPECT_EQ(mRoot->GetInterfaces().first()->GetFirmwareVersion(), QStringLiteral("Cordix A version 2.3"));
}

// A run request without a whole image, or a power cut, brings the interface back in its boot loader;
// a power cut loses RAM (the id with it), finishes a running erase as blank and keeps the rest of flash.
TEST_F(FirmwareRegistryRootTest, AnInterfaceWithoutAWholeImageComesBackInItsBootLoader)
{
    struct Case
    {
        const char* name;
        bool eraseRuns; // a sector erase of the mark is still busy
        bool powerCut;  // else the run request
        bool idKept;
    };
    const Case cases[] = {
        {"run request after the erase", false, false, true},
        {"power cut during the erase", true, true, false},
        {"power cut after the erase", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto link = PlugRestartingLink();
        ASSERT_EQ(mRegistry->GetDevices().size(), 1);
        ASSERT_TRUE(mRegistry->GetDevices().first()->WriteUniqueId());
        const QByteArray id = link->Firmware().Memory(kIdPlace, 4);
        link->Firmware().SetEraseBusyReads(c.eraseRuns ? -1 : 0, 0);
        ASSERT_TRUE(Driver()->EraseFlashSector(kFlashBase));
        EXPECT_EQ(link->Firmware().EraseRunning(), c.eraseRuns);
        if (c.powerCut) {
            mBus->CutPower(QStringLiteral("1-4"));
        } else {
            ASSERT_TRUE(Driver()->RunFirmware(kFlashBase));
            PollNow();
        }
        EXPECT_TRUE(mBus->Away(QStringLiteral("1-4")));
        PollLater();
        ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
        EXPECT_EQ(link->NowRunning(), SimulatedModulonDevice::Running::BootLoader);
        ASSERT_EQ(mRegistry->GetDevices().size(), 1);
        EXPECT_TRUE(mRegistry->GetDevices().first()->mBootMode);
        EXPECT_FALSE(link->Firmware().EraseRunning());
        EXPECT_EQ(link->Firmware().Memory(kMarker, 3), QByteArray(3, char(0xFF)));
        EXPECT_EQ(link->Firmware().Memory(kKept, 4), QByteArray("kept"));
        EXPECT_EQ(link->Firmware().Memory(kIdPlace, 4), c.idKept ? id : QByteArray(4, char(0xFF)));
        mBus->Unplug(QStringLiteral("1-4"));
        PollNow();
        mRegistry->Reset();
    }
}

// Power lost in the middle of a write: the device comes back in its boot loader with what reached flash
// before the cut, and a second write from the start brings up the new application.
TEST_F(FirmwareRegistryRootTest, AWriteCutByAPowerLossCanBeDoneAgain)
{
    const auto link = PlugRestartingLink();
    const QByteArray body(3 * 64, 'i');
    const QByteArray mark("V\x02\x03", 3);
    // The body in pieces, then the version mark: a write cut short never leaves a mark.
    const auto write = [&](ModulonDriver& driver) {
        if (!driver.EraseFlashSector(kFlashBase)) {
            return false;
        }
        for (int at = 0; at < body.size(); at += 64) {
            if (!driver.ProgramFlash(kBody + uint32_t(at),
                                     reinterpret_cast<const uint8_t*>(body.constData() + at), 64)) {
                return false;
            }
        }
        return driver.ProgramFlash(kMarker, reinterpret_cast<const uint8_t*>(mark.constData()), 3) &&
               driver.RunFirmware(kFlashBase);
    };

    link->LosePowerAfterWrites(2); // the erase and the first piece
    EXPECT_FALSE(write(*Driver()));
    PollNow();
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    PollLater();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(link->NowRunning(), SimulatedModulonDevice::Running::BootLoader);
    EXPECT_EQ(link->Firmware().Memory(kBody, 64), body.left(64));
    EXPECT_EQ(link->Firmware().Memory(kBody + 64, 128), QByteArray(128, char(0xFF)));
    EXPECT_EQ(link->Firmware().Memory(kMarker, 3), QByteArray(3, char(0xFF)));

    ASSERT_TRUE(write(*Driver()));
    PollNow();
    PollLater();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(link->NowRunning(), SimulatedModulonDevice::Running::Application);
    EXPECT_EQ(link->Firmware().Memory(kBody, body.size()), body);
    EXPECT_EQ(mRoot->GetInterfaces().first()->GetFirmwareVersion(), QStringLiteral("Cordix A version 2.3"));
}

} // namespace
