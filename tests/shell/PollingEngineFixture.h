#pragma once

#include "DispatchFixture.h"
#include "EngineTestTools.h"

#include "core/locale/FixedLocaleProvider.h"
#include "handlers/engine/DataEngineHandler.h"
#include "shell/DataEngineController.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The program's folder with the English dictionary and the shipped datasheets; the engine started on a
// USB host as the program starts it, polling as the page's request starts it.
class PollingEngineTest : public ::testing::Test, protected DispatchHarness
{
protected:
    // Runs onStarted on the worker once the engine is up, before its polls start.
    // moreBackends adds to the USB host what the engine start is given.
    void StartPollingEngine(std::shared_ptr<IUsbHost> usbHost, const std::function<void()>& onStarted,
                            std::function<void(HardwareBackends&)> moreBackends = {})
    {
        // The runs' storage files go to a staging folder of the test's own.
        ASSERT_TRUE(
            PrepareProgramFolder(mFolder.path(), QStringLiteral(LUMORA_RESOURCES_DIR), mOtherStaging));
        mOtherProvider = SetLocaleProvider(std::make_unique<FixedLocaleProvider>());
        mEngineStarted = true;
        ASSERT_TRUE(StartEngineOn(mFolder.path(), std::move(usbHost), std::move(moreBackends)));
        ASSERT_TRUE(OnWorker(onStarted));

        StartDispatcher();
        mDispatcher->SetRequestFunction(QStringLiteral("DataEngineHandler"), &DataEngineHandlerRequest);
        ThreadDispatcher::SetEngineWorkerSource(&DataEngineController::GetWorker);
        ASSERT_EQ(
            Dispatch(
                R"({"requestId":"poll","object":"DataEngineHandler","method":"StartPolling","params":{}})"),
            ThreadDispatcher::kPosted);
        ASSERT_TRUE(WaitForReplies(1));
        EXPECT_EQ(mOutput.Parsed(0)["result"], JsonValue(true)) << mOutput.texts.front();
    }
    void TearDown() override
    {
        if (mDispatcher != nullptr) {
            EndDispatcher();
        }
        if (mEngineStarted) {
            StopEngine(mOtherStaging);
            SetLocaleProvider(std::move(mOtherProvider));
        }
    }

    static bool OnWorker(std::function<void()> work)
    {
        return RunOn(DataEngineController::GetWorker(), std::move(work));
    }
    // Waits until the check, run on the worker between its polls, holds.
    static bool WaitOnWorker(const std::function<bool()>& check)
    {
        return WaitFor(
            [&] {
                bool holds = false;
                OnWorker([&] { holds = check(); });
                return holds;
            },
            20000);
    }

    QTemporaryDir mFolder;
    std::unique_ptr<ILocaleProvider> mOtherProvider;
    QDir mOtherStaging;
    bool mEngineStarted = false;
};
