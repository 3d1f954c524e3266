// The program's engine when the datasheets were missing as the program started: the controller leaves the
// start to the page, which may ask for polling before it starts the engine.
#include "DispatchFixture.h"
#include "EngineTestTools.h"

#include "core/locale/FixedLocaleProvider.h"
#include "handlers/engine/DataEngineHandler.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "shell/DataEngineController.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class DeferredEngineStartTest : public ::testing::Test, protected DispatchHarness
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            PrepareProgramFolder(mFolder.path(), QStringLiteral(LUMORA_RESOURCES_DIR), mOtherStaging));
        ASSERT_TRUE(QFile::rename(Datasheets(), Datasheets() + QStringLiteral(".away")));
        mOtherProvider = SetLocaleProvider(std::make_unique<FixedLocaleProvider>());
        mEngineMade = true;
        DataEngineController::SetApplicationFolder(mFolder.path());
        std::shared_ptr<IUsbHost> bus = mBus;
        KorvoLibShim::SetBackendMaker([bus] {
            HardwareBackends backends;
            backends.usbHost = bus;
            return backends;
        });
        DataEngineController::CreateInstance();

        StartDispatcher();
        mDispatcher->SetRequestFunction(QStringLiteral("DataEngineHandler"), &DataEngineHandlerRequest);
        ThreadDispatcher::SetEngineWorkerSource(&DataEngineController::GetWorker);
    }
    void TearDown() override
    {
        if (mDispatcher != nullptr) {
            EndDispatcher();
        }
        if (mEngineMade) {
            StopEngine(mOtherStaging);
            SetLocaleProvider(std::move(mOtherProvider));
        }
    }

    QString Datasheets() const
    {
        return mFolder.path() + QStringLiteral("/data/BundleResources/Sensors/datasheets.xml");
    }
    JsonValue Ask(const char* method)
    {
        const JsonValue envelope = {{"requestId", method},
                                    {"object", "DataEngineHandler"},
                                    {"method", method},
                                    {"params", JsonValue::object()}};
        const std::size_t before = mOutput.texts.size();
        EXPECT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted) << method;
        EXPECT_TRUE(WaitForReplies(before + 1)) << method;
        return mOutput.texts.size() > before ? mOutput.Parsed(before)["result"] : JsonValue();
    }

    QTemporaryDir mFolder;
    QDir mOtherStaging;
    std::unique_ptr<ILocaleProvider> mOtherProvider;
    bool mEngineMade = false;
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
};

// Polling asked for before the engine exists is kept: the engine start begins it, and a link plugged in
// afterwards is found without the page asking again.
TEST_F(DeferredEngineStartTest, PollingAskedForBeforeTheEngineStartsBeginsWithTheEngine)
{
    EXPECT_EQ(Ask("IsDataEngineStarted"), JsonValue(false));
    EXPECT_EQ(Ask("StartPolling"), JsonValue(true));

    ASSERT_TRUE(QFile::rename(Datasheets() + QStringLiteral(".away"), Datasheets()));
    EXPECT_EQ(Ask("StartDataEngine"), JsonValue(true));
    ASSERT_TRUE(DataEngineController::IsEngineStarted());

    mDevice->PlugSensor(0, 4103);
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    bool found = false;
    EXPECT_TRUE(WaitFor(
        [&] {
            RunOn(DataEngineController::GetWorker(),
                  [&] { found = KorvoHardware::GetInstance()->FindSensorById(4103) != nullptr; });
            return found;
        },
        20000));
}

} // namespace
