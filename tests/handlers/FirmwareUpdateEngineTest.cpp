// The firmware requests on the engine as the program starts it: an interface found by the root's own
// scan is registered for its firmware, listed with its outdated component, and its requested update
// is run by the registry's poll on the data-engine worker.
#include "SensorBusEngineRequests.h"

#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"
#include "support/LogCapture.h"

#include <QFile>

#include <future>

namespace {

class FirmwareUpdateEngineTest : public SensorBusRequestsTest
{
protected:
    void TearDown() override
    {
        // The request object is one per process: it follows no device and holds no progress afterwards.
        Ask("FirmwareUpdaterHandler", "ignoreUpdates");
        Ask("FirmwareUpdaterHandler", "updateFirmware");
        SensorBusRequestsTest::TearDown();
        ZFirmwareUpgradeManager::GetInstance()->Reset();
        FirmwareCatalog::Reset();
    }
    // The shipped version list of the program folder, read as the registry reads it.
    bool ShipVersionList(const QByteArray& text)
    {
        const QString folder = mFolder.filePath(QStringLiteral("data/BundleResources/Firmware"));
        QFile file(folder + QStringLiteral("/versions.txt"));
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            return false;
        }
        file.close();
        FirmwareCatalog::Reset();
        FirmwareCatalog::ReadVersionList();
        return true;
    }
    static std::shared_ptr<KorvoFirmwareDevice> OnlyEntry()
    {
        const auto devices = ZFirmwareUpgradeManager::GetInstance()->GetDevices();
        return devices.size() == 1 ? devices.first() : nullptr;
    }
};

// Keeps the data-engine worker, and with it the root's polls, busy until it is let go.
class EnginePollGate
{
public:
    EnginePollGate()
    {
        auto opened = mOpen.get_future().share();
        auto entered = std::make_shared<std::promise<void>>();
        mEntered = entered->get_future();
        DataEngineController::GetWorker()->PostWork(ZCallback(new LambdaCallback([opened, entered] {
            entered->set_value();
            opened.wait();
        })));
    }
    ~EnginePollGate() { Open(); }
    bool Entered() { return mEntered.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
    void Open()
    {
        if (!mOpened) {
            mOpened = true;
            mOpen.set_value();
        }
    }

private:
    std::promise<void> mOpen;
    std::future<void> mEntered;
    bool mOpened = false;
};

TEST_F(FirmwareUpdateEngineTest, AnOutdatedInterfaceIsListedAndItsRequestedUpdateEndsFailed)
{
    ASSERT_TRUE(ShipVersionList("Cordix.hex 1.8\n"));
    mDevice->SetDeviceInfo(1, 5, "Jan 5 2015 10:30:15");
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    ASSERT_TRUE(WaitFor([] { return OnlyEntry() != nullptr; }, 20000));

    EXPECT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces"), JsonValue::parse(R"([
        {"id": 0, "connectionType": 2, "firmwareInfoList": [
            {"name": "Cordix", "currentVersion": "1.5", "latestVersion": "1.8", "wirelessConnection": 0,
             "isOptionalUpdate": false}]}])"));

    LogCapture log;
    const std::shared_ptr<KorvoFirmwareDevice> entry = OnlyEntry();
    ASSERT_NE(entry, nullptr);
    {
        // No poll runs while the request is made: the state it leaves is the one seen.
        EnginePollGate gate;
        ASSERT_TRUE(gate.Entered());
        const JsonValue requested =
            Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
        EXPECT_EQ(requested["result"][0]["status"], "RUNNING") << requested.dump();
        EXPECT_EQ(entry->GetState(), FirmwareUpdateState::StartRequested);
        EXPECT_TRUE(entry->mForced);
    }
    ASSERT_TRUE(WaitFor([&] { return entry->GetState() == FirmwareUpdateState::Failed; }, 20000));
    EXPECT_TRUE(log.Contains("Failed to find mfgprog firmware.")); // forced: the CPLD step comes first

    const JsonValue progress = Ask("FirmwareUpdaterHandler", "getUpdateFirmwareProgress");
    ASSERT_EQ(progress["result"].size(), 1u) << progress.dump();
    const JsonValue ended = progress["result"][0];
    EXPECT_EQ(ended["status"], "FINISHED");
    EXPECT_EQ(ended["error"], 1);
    EXPECT_EQ(ended["currentProgress"], 100);
    // A wired interface has no status name: the page is told its display name.
    EXPECT_EQ(progress["firmwareInfo"], "Cordix");
}

} // namespace
