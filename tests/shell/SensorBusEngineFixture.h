#pragma once

// The engine as the program starts it, on a simulated USB bus with a sensor-bus link of two ports;
// shared by the tests that drive it through the page's requests.
#include "DispatchFixture.h"
#include "EngineTestTools.h"

#include "bridge/KorvoLibShim.h"
#include "bridge/MeasurementDescriptionJson.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/locale/FixedLocaleProvider.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/settings/ApplicationPaths.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/api/IDataBundle.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/LanguageFileBuilder.h"
#include "datasheets/ZHWResourceInfo.h"
#include "core/numerics/FloatChecks.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZFrameControl.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentcontrol/ZStartStopCondition.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "handlers/DataEngineHandler.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "shell/DataEngineController.h"
#include "support/DataSetPairs.h"
#include "support/QtPrinters.h"
#include "support/XmlCanonical.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/OwnSensorDatasheet.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <memory>
#include <utility>

// The root's arrivals, removals and errors as "<event> <id>": sensor id, interface type or error code;
// recorded on the worker.
class HardwareJournal : public ZEventHandlerHost
{
public:
    void Join(Halyx::IHalyx& root)
    {
        root.SensorAdded.AddHandler(MakeDelegate(this, &HardwareJournal::OnSensorAdded));
        root.SensorRemoved.AddHandler(MakeDelegate(this, &HardwareJournal::OnSensorRemoved));
        root.InterfaceAdded.AddHandler(MakeDelegate(this, &HardwareJournal::OnInterfaceAdded));
        root.InterfaceRemoved.AddHandler(MakeDelegate(this, &HardwareJournal::OnInterfaceRemoved));
        root.HardwareError.AddHandler(MakeDelegate(this, &HardwareJournal::OnHardwareError));
    }
    QStringList Lines() const
    {
        QMutexLocker locker(&mLock);
        return mLines;
    }
    QStringList Take()
    {
        QMutexLocker locker(&mLock);
        return std::exchange(mLines, {});
    }

private:
    void Add(const char* what, int32_t id)
    {
        QMutexLocker locker(&mLock);
        mLines << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(id);
    }
    void OnSensorAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        Add("SensorAdded", args.mSensor->GetSensorID());
    }
    void OnSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        Add("SensorRemoved", args.mSensor->GetSensorID());
    }
    void OnInterfaceAdded(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
    {
        Add("InterfaceAdded", args.mInterface->GetType());
    }
    void OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
    {
        Add("InterfaceRemoved", args.mInterface->GetType());
    }

    void OnHardwareError(Halyx::IHalyx&, Halyx::ErrorEventArgs& args)
    {
        Add("HardwareError", args.mErrorCode);
    }

    mutable QMutex mLock;
    QStringList mLines;
};

// The program's folder with the English dictionary and the shipped datasheets; the engine started on
// a simulated USB bus, polling as the page's request starts it.
class SensorBusEngineTest : public ::testing::Test, protected DispatchHarness
{
protected:
    void SetUp() override
    {
        const QString resources = mFolder.filePath(QStringLiteral("data/BundleResources"));
        QDir().mkpath(resources + QStringLiteral("/Strings"));
        QDir().mkpath(resources + QStringLiteral("/Sensors"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_RESOURCES_DIR "/Strings/Tavik_enu.json"),
                                resources + QStringLiteral("/Strings/Tavik_enu.json")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_RESOURCES_DIR "/Sensors/datasheets.xml"),
                                resources + QStringLiteral("/Sensors/datasheets.xml")));
        DataEngineController::SetApplicationFolder(mFolder.path());
        // The runs' storage files go to a staging folder of the test's own.
        mOtherStaging = GetExperimentStagingPath();
        ASSERT_TRUE(QDir().mkpath(mFolder.filePath(QStringLiteral("staging"))));
        SetExperimentStagingPath(QDir(mFolder.filePath(QStringLiteral("staging"))));
        CreateStagingSubfolders();
        mOtherProvider = SetLocaleProvider(std::make_unique<FixedLocaleProvider>());
        KorvoLibShim::SetBackendMaker([bus = mBus] {
            HardwareBackends backends;
            backends.usbHost = bus;
            return backends;
        });

        DataEngineController::CreateInstance();
        ASSERT_TRUE(WaitFor([] { return DataEngineController::IsEngineStarted(); }, 20000));
        ASSERT_TRUE(OnWorker([this] { mJournal.Join(*KorvoHardware::GetInstance()); }));

        // The page's request starts the polls on the data-engine worker.
        StartDispatcher();
        mDispatcher->SetRequestFunction(QStringLiteral("DataEngineHandler"),
                                        &DataEngineHandler::HandleRequest);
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
        EndDispatcher();
        DataEngineController::DestroyInstance();
        // The page numbers the engine took outlive it in the process; the next test's engine starts at 1.
        ZNumberedObjectID::ClearAll();
        KorvoLibShim::SetBackendMaker({});
        SetLocaleProvider(std::move(mOtherProvider));
        SetExperimentStagingPath(mOtherStaging);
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
    // Plugs the link with the force sensor on its first port and that sensor on its second; waits until
    // the root's own polls have made it.
    bool PlugLink(uint16_t second, const QByteArray& datasheet = QByteArray())
    {
        mDevice->PlugSensor(0, 4103);
        mDevice->PlugSensor(1, second, datasheet);
        mBus->Plug(kPort, mDevice);
        return WaitForLink(2);
    }
    // Waits until the root's own polls have made the link with this many sensors.
    static bool WaitForLink(int sensors)
    {
        return WaitOnWorker([sensors] {
            const KorvoHardware* root = KorvoHardware::GetInstance();
            return root->GetInterfaces().size() == 1 && root->GetSensors().size() == sensors;
        });
    }
    // Waits until the root holds the link without its device.
    static bool WaitForDetachedLink()
    {
        return WaitOnWorker([] {
            const auto interfaces = KorvoHardware::GetInstance()->GetInterfaces();
            return interfaces.size() == 1 && interfaces.first()->GetUsbDriver() == nullptr;
        });
    }
    // Waits until a connection poll has taken the link away.
    static bool WaitForNoLink()
    {
        return WaitOnWorker([] { return KorvoHardware::GetInstance()->GetInterfaces().isEmpty(); });
    }
    // On the worker: opens run 1 in the repository and starts the root's sampling; the run's id.
    static QUuid StartRun()
    {
        ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                        DBL_MAX);
        EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0);
        return ZDataParameterManager::GetInstance()->GetRunId(1);
    }
    // Lets the device's time go on in steps, each step's samples stored (or the control idle) before the
    // next; true once the experiment control is idle.
    bool AdvanceUntilIdle(const QUuid& measurementId, const QUuid& run, int stepMs, int steps)
    {
        const auto lastForce = [&measurementId, &run] {
            ZDataMeasurement* measurement = ZDataRepository::ToDataMeasurementObject(
                ZData::GetRepository()->GetSensorMeasurement(measurementId));
            const ZDataSet* set = measurement != nullptr ? measurement->GetDataSet(run) : nullptr;
            const Pairs pairs = set != nullptr ? PairsOf(*set) : Pairs();
            return pairs.empty() ? std::nan("") : pairs.back().first;
        };
        bool idle = false;
        double last = std::nan("");
        for (int step = 0; step < steps && !idle; ++step) {
            mDevice->Advance(stepMs);
            const bool waited = WaitOnWorker([&] {
                idle = ZExperimentControl::GetInstance()->IsIdle();
                const double now = lastForce();
                const bool moved = !std::isnan(now) && now != last;
                last = now;
                return idle || moved;
            });
            if (!waited) {
                return false;
            }
        }
        return idle;
    }
    // Waits until the run's data set of the measurement holds at least count values; they go to recorded.
    static bool WaitForRecorded(const QUuid& measurementId, const QUuid& run, size_t count, Pairs& recorded)
    {
        return WaitOnWorker([&] {
            ZDataMeasurement* measurement = ZDataRepository::ToDataMeasurementObject(
                ZData::GetRepository()->GetSensorMeasurement(measurementId));
            const ZDataSet* set = measurement != nullptr ? measurement->GetDataSet(run) : nullptr;
            recorded = set != nullptr ? PairsOf(*set) : Pairs();
            return recorded.size() >= count;
        });
    }
    // Nothing of the hardware stays reachable: no sensor, interface or special sensor in the root, and
    // no repository source still fed by a hardware measurement.
    static void ExpectNothingLeft(const QList<QUuid>& sources)
    {
        OnWorker([&] {
            const KorvoHardware* root = KorvoHardware::GetInstance();
            EXPECT_TRUE(root->GetInterfaces().isEmpty());
            EXPECT_TRUE(root->GetSensors().isEmpty());
            EXPECT_TRUE(root->GetUnconnectedSensors().isEmpty());
            EXPECT_EQ(root->FindSensorById(33002), nullptr);
            for (const QUuid& id : sources) {
                ZData::ISensorMeasurement* source = ZData::GetRepository()->GetSensorMeasurement(id);
                EXPECT_TRUE(source == nullptr || source->GetHardwareMeasurement() == nullptr)
                    << id.toString().toStdString();
            }
        });
    }

    static inline const QString kPort = QStringLiteral("1-4");
    QTemporaryDir mFolder;
    std::unique_ptr<ILocaleProvider> mOtherProvider;
    QDir mOtherStaging;
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
    HardwareJournal mJournal;
};
