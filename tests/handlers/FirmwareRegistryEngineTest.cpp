// The engine as the program starts it gives its hardware root the process's firmware registry and
// registers the registry's hold flag; its stop leaves no entry whose drivers went with the root.
#include "SensorBusEngineRequests.h"

#include "hardware/api/IInterface.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"

namespace {

class FirmwareRegistryEngineTest : public SensorBusRequestsTest
{
protected:
    void TearDown() override
    {
        SensorBusRequestsTest::TearDown();
        ZFirmwareUpgradeManager* registry = ZFirmwareUpgradeManager::GetInstance();
        EXPECT_TRUE(registry->GetDevices().isEmpty());
        EXPECT_FALSE(registry->IsHeld());
        // Nothing for the next test, whatever this one found.
        registry->Reset();
    }
};

TEST_F(FirmwareRegistryEngineTest, TheEnginesRootTellsTheRegistryOfItsDevices)
{
    ZFirmwareUpgradeManager* registry = ZFirmwareUpgradeManager::GetInstance();
    mDevice->SetDeviceInfo(1, 5, "F");
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    ASSERT_TRUE(WaitFor([registry] { return registry->GetDevices().size() == 1; }, 20000));
    int found = 0;
    RunOn(DataEngineController::GetWorker(), [&] {
        for (const Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
            const IFirmwareDeviceEntry* entry = registry->FindDeviceByUsbDriver(interface->GetUsbDriver());
            found += entry != nullptr && entry == registry->GetDevices().first().get() ? 1 : 0;
        }
    });
    EXPECT_EQ(found, 1);
    // An update waiting for its device keeps the entry when the device goes, but not past the engine.
    registry->GetDevices().first()->mState.store(FirmwareUpdateState::AwaitingReconnect);

    // Updates are held while a workbook is open, and not after a reset.
    RunOn(DataEngineController::GetWorker(), [] { KorvoLibShim::GetInstance()->ResetSubsystem(); });
    EXPECT_FALSE(registry->IsHeld());
    RunOn(DataEngineController::GetWorker(), [] { KorvoLibShim::GetInstance()->OnWorkbookInitialized(); });
    EXPECT_TRUE(registry->IsHeld());
}

} // namespace
