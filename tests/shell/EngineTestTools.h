#pragma once

#include "bridge/KorvoLibShim.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/page/IJavascriptSink.h"
#include "core/settings/ApplicationPaths.h"
#include "core/threads/ICallback.h"
#include "core/threads/ZCallback.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "hardware/HardwareServicesBuilder.h"
#include "shell/DataEngineController.h"
#include "support/RecordingSink.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <functional>

// Work for a thread's queue made of a lambda.
class LambdaCallback : public ICallback
{
public:
    explicit LambdaCallback(std::function<void()> work) : mWork(std::move(work)) {}
    void Invoke() override { mWork(); }
    bool Matches(const void*, const MethodKey&) const override { return false; }
    bool Equals(const ICallback&) const override { return false; }

private:
    std::function<void()> mWork;
};

// Runs the work on the queue's thread and waits until it is done.
inline bool RunOn(_ThreadWithMessageQueueQT* queue, std::function<void()> work, int timeoutMs = 20000)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    queue->PostWork(ZCallback(new LambdaCallback([work, done] {
        work();
        done->store(true);
    })));
    return WaitFor([&] { return done->load(); }, timeoutMs);
}

// The program's folder as the engine reads it at its start: the English dictionary and the shipped
// datasheets copied from the source tree's resources under "data/BundleResources", and a staging
// folder of its own for the runs' storage files. The staging folder in use before is given back.
inline bool PrepareProgramFolder(const QString& folder, const QString& sourceResources, QDir& previousStaging)
{
    const QString resources = folder + QStringLiteral("/data/BundleResources");
    const QString staging = folder + QStringLiteral("/staging");
    previousStaging = GetExperimentStagingPath();
    if (!QDir().mkpath(resources + QStringLiteral("/Strings")) ||
        !QDir().mkpath(resources + QStringLiteral("/Sensors")) ||
        !QFile::copy(sourceResources + QStringLiteral("/Strings/Tavik_enu.json"),
                     resources + QStringLiteral("/Strings/Tavik_enu.json")) ||
        !QFile::copy(sourceResources + QStringLiteral("/Sensors/datasheets.xml"),
                     resources + QStringLiteral("/Sensors/datasheets.xml")) ||
        !QDir().mkpath(staging)) {
        return false;
    }
    SetExperimentStagingPath(QDir(staging));
    CreateStagingSubfolders();
    return true;
}

// Starts the engine of the program folder as the program does, its hardware root on the USB host; false
// when it did not start in time.
inline bool StartEngineOn(const QString& folder, std::shared_ptr<IUsbHost> usbHost,
                          std::function<void(HardwareBackends&)> moreBackends = {})
{
    DataEngineController::SetApplicationFolder(folder);
    KorvoLibShim::SetBackendMaker([usbHost, moreBackends] {
        HardwareBackends backends;
        backends.usbHost = usbHost;
        if (moreBackends) {
            moreBackends(backends);
        }
        return backends;
    });
    DataEngineController::CreateInstance();
    return WaitFor([] { return DataEngineController::IsEngineStarted(); }, 20000);
}

// Stops the engine StartEngineOn started and puts the staging folder back.
inline void StopEngine(const QDir& previousStaging)
{
    DataEngineController::DestroyInstance();
    // The page numbers the engine took outlive it in the process; the next test's engine starts at 1.
    ZNumberedObjectID::ClearAll();
    KorvoLibShim::SetBackendMaker({});
    SetExperimentStagingPath(previousStaging);
}
