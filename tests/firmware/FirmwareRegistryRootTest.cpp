#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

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
    void SetUp() override
    {
        FirmwareCatalog::Reset();
        HardwareBackends backends;
        backends.usbHost = mBus;
        backends.firmwareDevices = mRegistry;
        KorvoHardware::SetServices(BuildHardwareServices(std::move(backends)));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
    }
    void TearDown() override
    {
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
        mRegistry->Reset();
        FirmwareCatalog::Reset();
    }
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
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    ZFirmwareUpgradeManager* mRegistry = ZFirmwareUpgradeManager::GetInstance();
    KorvoHardware* mRoot = nullptr;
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

} // namespace
