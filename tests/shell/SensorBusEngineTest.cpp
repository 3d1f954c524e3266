// The engine as the program starts it, on a simulated USB bus: a sensor-bus link found by the root's
// own polling on the data-engine worker, its sensors recorded into a run of the repository, and its
// unplugging.
#include "PollingEngineFixture.h"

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
#include "handlers/engine/DataEngineHandler.h"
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

namespace {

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

// The engine started on a simulated USB bus, polling as the page's request starts it.
class SensorBusEngineTest : public PollingEngineTest
{
protected:
    void SetUp() override
    {
        StartPollingEngine(mBus, [this] { mJournal.Join(*KorvoHardware::GetInstance()); });
    }

    // The root's interfaces but the on-board one, which the root makes once polling starts.
    static QVector<Halyx::IInterface*> Links()
    {
        QVector<Halyx::IInterface*> links;
        for (Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
            if (interface->GetType() != 23) {
                links.append(interface);
            }
        }
        return links;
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
            return Links().size() == 1 && root->GetSensors().size() == sensors;
        });
    }
    // Waits until the root holds the link without its device.
    static bool WaitForDetachedLink()
    {
        return WaitOnWorker([] {
            const auto interfaces = Links();
            return interfaces.size() == 1 && interfaces.first()->GetUsbDriver() == nullptr;
        });
    }
    // Waits until a connection poll has taken the link away.
    static bool WaitForNoLink()
    {
        return WaitOnWorker([] { return Links().isEmpty(); });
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
            EXPECT_TRUE(Links().isEmpty());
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
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
    HardwareJournal mJournal;
};

// Force from the two-byte raw voltage (0 to 20 V) through the force sensor's two-point calibration
// (0.5 V -> -50 N, 4.5 V -> 50 N).
double ForceOfSample(int port, int index)
{
    const int raw = SimulatedModulonDevice::StreamByte(port, 2 * index) |
                    SimulatedModulonDevice::StreamByte(port, 2 * index + 1) << 8;
    const double volts = raw * 20.0 / 65536.0;
    return -50.0 + (volts - 0.5) * 25.0;
}

// The engine's experiment control as the program starts it, with the link's sensors: its section saved,
// the control changed in every part the section holds, and the section opened again saves the same
// section. (A reset would give the link's sensors new uids, which only the hardware's own section
// could bring back.)
TEST_F(SensorBusEngineTest, TheControlsSectionOpensBackIntoTheEnginesControlAndSavesTheSameSection)
{
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    // Each sensor has its settings on the engine's page before the section is written.
    ASSERT_TRUE(WaitOnWorker([] {
        ZExperimentSettings* page = ZExperimentControl::GetInstance()->GetActiveSettings();
        return page->GetId() != 0 && page->GetSensorSettings().size() == 2;
    }));
    auto save = [] {
        QDomDocument document;
        QDomElement section = document.createElement(QStringLiteral("ExperimentControl"));
        document.appendChild(section);
        EXPECT_TRUE(ZExperimentControl::GetInstance()->Save(section));
        return document.toString();
    };
    QString saved;
    ASSERT_TRUE(OnWorker([&] {
        ZExperimentSettings* page = ZExperimentControl::GetInstance()->GetActiveSettings();
        page->SetRecordingMode(ZExperimentSettings::Manual);
        page->GetStartCondition()->SetThreshold(ZPhysicalQuantity(0.1, 0));
        page->GetSensorSettings().first()->SetSamplingRate(SamplingRate(1.0 / 3.0, UnitCode::Hertz));
        saved = save();
    }));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(saved));
    const QDomElement pages =
        document.documentElement().firstChildElement(QStringLiteral("ExperimentSettingsCollection"));
    ASSERT_EQ(pages.elementsByTagName(QStringLiteral("SensorSettings")).count(), 2) << saved.toStdString();

    QString again;
    ASSERT_TRUE(OnWorker([&] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        ZExperimentSettings* page = control->GetActiveSettings();
        page->SetRecordingMode(ZExperimentSettings::FastMonitor);
        page->GetStartCondition()->SetThreshold(ZPhysicalQuantity(7.0, 0));
        page->GetSensorSettings().first()->SetSamplingRate(SamplingRate(0.5, UnitCode::Seconds));
        control->CreateSettings(77, true);
        control->SetActiveSettings(77);
        control->Open(document.documentElement());
        again = save();
    }));
    QDomDocument reopened;
    ASSERT_TRUE(reopened.setContent(again));
    EXPECT_EQ(Canonical(reopened.documentElement()).toStdString(),
              Canonical(document.documentElement()).toStdString());
    ASSERT_TRUE(OnWorker([] {
        const ZExperimentSettings* page = ZExperimentControl::GetInstance()->GetActiveSettings();
        EXPECT_EQ(page->GetRecordingMode(), ZExperimentSettings::Manual);
        ASSERT_EQ(page->GetSensorSettings().size(), 2);
        EXPECT_EQ(page->GetSensorSettings().first()->GetSamplingRate().GetValue().GetValue(), 1.0 / 3.0);
    }));
}

TEST_F(SensorBusEngineTest, APluggedLinkRecordsARunAndLeavesNothingOnceItsDataGoes)
{
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    QStringList events = mJournal.Take();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceAdded 3"))) << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("SensorAdded 4103"))) << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("SensorAdded 4321"))) << events.join('|').toStdString();

    // Each visible measurement has its source in the repository; the force one is recorded into run 1.
    QUuid force;
    QList<QUuid> sources;
    QUuid run;
    ASSERT_TRUE(OnWorker([&] {
        KorvoHardware* root = KorvoHardware::GetInstance();
        for (Halyx::ISensor* sensor : root->GetSensors()) {
            for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
                sources << measurement->GetEUID();
                if (sensor->GetSensorID() == 4103) {
                    force = measurement->GetEUID();
                }
            }
        }
        ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                        DBL_MAX);
        run = ZDataParameterManager::GetInstance()->GetRunId(1);
        EXPECT_EQ(root->StartSampling(false), 0);
    }));
    ASSERT_FALSE(force.isNull());
    ASSERT_FALSE(run.isNull());
    for (const QUuid& id : sources) {
        bool attached = false;
        OnWorker([&] {
            ZData::ISensorMeasurement* source = ZData::GetRepository()->GetSensorMeasurement(id);
            attached = source != nullptr && source->GetHardwareMeasurement() != nullptr;
        });
        EXPECT_TRUE(attached) << id.toString().toStdString();
    }

    // One second of the device's time at the force sensor's 20 Hz, taken by the sample poll.
    ASSERT_TRUE(mDevice->Streaming());
    mDevice->Advance(1000);
    Pairs recorded;
    ASSERT_TRUE(WaitForRecorded(force, run, 20, recorded)) << recorded.size();
    ASSERT_TRUE(OnWorker([] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    }));
    ASSERT_EQ(recorded.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(recorded[i].first, i * 0.05, 1e-9);
        EXPECT_NEAR(recorded[i].second, ForceOfSample(0, i), 1e-9);
    }

    // Unplugged while the engine runs: the run holds the sensors' data, so the link stays, without its
    // device, with its sensors.
    mJournal.Take();
    mBus->Unplug(kPort);
    ASSERT_TRUE(WaitForDetachedLink());
    EXPECT_EQ(mDevice->OpenHandles(), 0);
    events = mJournal.Take();
    EXPECT_FALSE(events.contains(QStringLiteral("InterfaceRemoved 3"))) << events.join('|').toStdString();
    EXPECT_FALSE(events.contains(QStringLiteral("SensorRemoved 4103"))) << events.join('|').toStdString();

    // The reset lets the data go: each sensor and the interface are announced removed once, and the
    // shutdown in TearDown finds nothing of the link.
    ASSERT_TRUE(OnWorker([] { DataEngineController::ResetSubsystemsNow(); }));
    ASSERT_TRUE(WaitForNoLink());
    events = mJournal.Take();
    EXPECT_EQ(events.count(QStringLiteral("SensorRemoved 4103")), 1) << events.join('|').toStdString();
    EXPECT_EQ(events.count(QStringLiteral("SensorRemoved 4321")), 1) << events.join('|').toStdString();
    EXPECT_EQ(events.count(QStringLiteral("InterfaceRemoved 3")), 1) << events.join('|').toStdString();
    ExpectNothingLeft(sources);
}

// The special sensor the root keeps beside its lists, on a port of the link: found, then gone with the
// link, with no pointer left to it at the reset or the shutdown.
TEST_F(SensorBusEngineTest, TheSpecialSensorOnALinkGoesWithIt)
{
    ASSERT_TRUE(PlugLink(33002));
    QList<QUuid> sources;
    OnWorker([&] {
        Halyx::ISensor* special = KorvoHardware::GetInstance()->FindSensorById(33002);
        ASSERT_NE(special, nullptr);
        ASSERT_NE(special->GetInterface(), nullptr);
        EXPECT_EQ(special->GetInterface()->GetType(), 3);
        for (Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
            for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
                sources << measurement->GetEUID();
            }
        }
    });

    mJournal.Take();
    mBus->Unplug(kPort);
    ASSERT_TRUE(WaitForNoLink());
    const QStringList events = mJournal.Take();
    EXPECT_EQ(events.count(QStringLiteral("SensorRemoved 33002")), 1) << events.join('|').toStdString();
    EXPECT_EQ(events.count(QStringLiteral("SensorRemoved 4103")), 1) << events.join('|').toStdString();
    ExpectNothingLeft(sources);

    // Plugged again after a reset: the port's sensor taken out alone, put back, and the engine reset and
    // shut down with the link on.
    ASSERT_TRUE(OnWorker([] { DataEngineController::ResetSubsystemsNow(); }));
    mBus->Plug(kPort, mDevice);
    ASSERT_TRUE(WaitForLink(2));
    mDevice->UnplugSensor(1);
    ASSERT_TRUE(WaitForLink(1));
    OnWorker([] { EXPECT_EQ(KorvoHardware::GetInstance()->FindSensorById(33002), nullptr); });
    EXPECT_EQ(mJournal.Take().count(QStringLiteral("SensorRemoved 33002")), 1);
    mDevice->PlugSensor(1, 33002);
    ASSERT_TRUE(WaitForLink(2));
    OnWorker([] { EXPECT_NE(KorvoHardware::GetInstance()->FindSensorById(33002), nullptr); });
    ASSERT_TRUE(OnWorker([] { DataEngineController::ResetSubsystemsNow(); }));
    ASSERT_TRUE(WaitForLink(2));
}

// The bridge follows the root the engine made: the link's sensors and their measurements enter its
// lists, and leave them with the link.
TEST_F(SensorBusEngineTest, ThePluggedLinksSensorsEnterTheBridgesListsAndLeaveWithIt)
{
    // With the view models present, each arrival tells the page whether sensors can be zeroed.
    RecordingSink page;
    QString source;
    ASSERT_TRUE(OnWorker([&] {
        ViewModelHandler::HandleRequest(JSONRPCRequest(), ZCallbackOut1<HandlerArgs>());
        source = ViewModelHandler::GetInstance()->GetExperimentControlViewModelID().toString();
    }));
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    QList<int32_t> ids;
    ASSERT_TRUE(WaitOnWorker([&] {
        ids.clear();
        int measurements = 0;
        for (Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
            const KLSSensorEntry* entry = bridge->FindSensorByEuid(sensor->GetEUID());
            if (entry == nullptr || entry->sensor != sensor || entry->name.isEmpty()) {
                return false;
            }
            ids << sensor->GetSensorID();
            measurements += sensor->GetMeasurements(false).size();
        }
        int listed = 0;
        bridge->ReadLists(
            [&](const QList<KLSSensorEntry*>&, const QList<KLSMeasurement*>& list) { listed = list.size(); });
        return measurements > 0 && listed == measurements;
    }));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<int32_t>{4103, 4321}));
    const QString zeroable =
        QStringLiteral("(new EventManager()).Raise('%1','SensorsAreZeroable',{isZeroable:").arg(source);
    const QStringList scripts = page.Take();
    EXPECT_GE(scripts.filter(zeroable).size(), 2) << scripts.join('|').toStdString();
    EXPECT_EQ(scripts.filter(zeroable), scripts) << "only the zeroable state is the bridge's to tell";

    mBus->Unplug(kPort);
    ASSERT_TRUE(WaitForNoLink());
    int sensors = -1;
    int measurements = -1;
    bridge->ReadLists([&](const QList<KLSSensorEntry*>& entries, const QList<KLSMeasurement*>& list) {
        sensors = entries.size();
        measurements = list.size();
    });
    EXPECT_EQ(sensors, 0);
    EXPECT_EQ(measurements, 0);
    // The loss ends with nothing left to zero.
    QStringList lost = page.Take();
    ASSERT_FALSE(lost.isEmpty());
    EXPECT_EQ(lost.last(), zeroable + QStringLiteral("0});"));

    // The link's return is told like its first arrival.
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    ASSERT_TRUE(WaitFor([&] { return page.Scripts().filter(zeroable).size() >= 2; }, 20000));
    EXPECT_EQ(page.Scripts().filter(zeroable), page.Scripts());
}

// With the datasheets' names in the user's language, the bridge's lists and a sensor's description for
// the page carry the localized names, not those the devices brought.
TEST_F(SensorBusEngineTest, PluggedSensorsAreListedAndDescribedByTheirLocalizedNames)
{
    LanguageFileBuilder file;
    file.Language(0x0409, "English").Sensor(4321, u"Sonde 4321").Sensor(4103, u"Kraftsensor");
    file.Measurement(2, u"Kraft");
    DatasheetLocalizer* localizer = DatasheetLocalizer::GetInstance();
    ASSERT_TRUE(OnWorker([&] {
        QFile language(ZHWResourceInfo::GetInstance()->GetDatasheetFolder() +
                       QStringLiteral("datasheet.lang"));
        ASSERT_TRUE(language.open(QIODevice::WriteOnly));
        language.write(reinterpret_cast<const char*>(file.Bytes().data()),
                       static_cast<qint64>(file.Bytes().size()));
        language.close();
        localizer->ReloadLanguage();
    }));
    // The localizer is the process's: the next tests find it without names again.
    const std::unique_ptr<DatasheetLocalizer, void (*)(DatasheetLocalizer*)> names(
        localizer, [](DatasheetLocalizer* kept) { kept->LoadLanguage(0, 0); });
    ASSERT_EQ(localizer->GetSensorName(4321), "Sonde 4321");

    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    QStringList listed;
    JsonValue description;
    ASSERT_TRUE(WaitOnWorker([&] {
        listed.clear();
        bridge->ReadLists([&](const QList<KLSSensorEntry*>& entries, const QList<KLSMeasurement*>& list) {
            for (const KLSSensorEntry* entry : entries) {
                listed << QStringLiteral("%1 %2")
                              .arg(entry->sensor->GetSensorID())
                              .arg(QString::fromUtf8(entry->name));
            }
            for (const KLSMeasurement* entry : list) {
                listed << QString::fromUtf8(entry->name);
            }
        });
        Halyx::ISensor* probe = KorvoHardware::GetInstance()->FindSensorById(4321);
        if (probe != nullptr) {
            BuildSensorJson(description, *probe);
        }
        return probe != nullptr && listed.size() == 3;
    })) << listed.join('|').toStdString();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("4103 Kraftsensor"), QStringLiteral("4321 Sonde 4321"),
                                   QStringLiteral("Kraft")}));
    EXPECT_EQ(description["sensorName"], JsonValue("Sonde 4321"));
}

// A link unplugged during a run: the run ends with what came, and the link goes with the run's data.
TEST_F(SensorBusEngineTest, ALinkUnpluggedDuringARunGoesWithTheRunsData)
{
    ASSERT_TRUE(PlugLink(33002));
    ASSERT_TRUE(OnWorker([] { StartRun(); }));
    mDevice->Advance(500);
    mJournal.Take();
    mBus->Unplug(kPort);
    // The broken stream is reported; the root keeps sampling until told, and no connection poll runs
    // meanwhile.
    ASSERT_TRUE(WaitFor([&] { return mJournal.Lines().contains(QStringLiteral("HardwareError 2")); }, 20000));
    ASSERT_TRUE(OnWorker([] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    }));
    // The run's data keeps the link until the reset lets it go.
    ASSERT_TRUE(WaitForDetachedLink());
    ASSERT_TRUE(OnWorker([] { DataEngineController::ResetSubsystemsNow(); }));
    ASSERT_TRUE(WaitForNoLink());
    const QStringList events = mJournal.Take();
    EXPECT_EQ(events.count(QStringLiteral("HardwareError 2")), 1) << events.join('|').toStdString();
    EXPECT_EQ(events.count(QStringLiteral("SensorRemoved 33002")), 1) << events.join('|').toStdString();
    EXPECT_EQ(events.count(QStringLiteral("SensorRemoved 4103")), 1) << events.join('|').toStdString();
    ExpectNothingLeft({});
}

// The engine reset and the program closed while a run records: the run lets go of the hardware's streams
// before the hardware goes.
TEST_F(SensorBusEngineTest, AResetOrTheShutdownDuringARunLeavesNothingDangling)
{
    ASSERT_TRUE(PlugLink(33002));
    ASSERT_TRUE(OnWorker([] { StartRun(); }));
    mDevice->Advance(500);
    ASSERT_TRUE(OnWorker([] { DataEngineController::ResetSubsystemsNow(); }));
    EXPECT_FALSE(mDevice->Streaming());

    // Found again after the reset, recording again when the shutdown in TearDown comes.
    ASSERT_TRUE(WaitForLink(2));
    QUuid run;
    ASSERT_TRUE(OnWorker([&] { run = StartRun(); }));
    ASSERT_FALSE(run.isNull());
    mDevice->Advance(500);
    ASSERT_TRUE(WaitOnWorker([] {
        const Halyx::ISensor* force = KorvoHardware::GetInstance()->FindSensorById(4103);
        return force != nullptr && force->GetSampleIndex() > 0;
    }));
}

// The page may ask for polling again and again, faster than the connection poll runs: the polls started
// by the first request keep running and find a link plugged meanwhile.
TEST_F(SensorBusEngineTest, PollingAskedForAgainAndAgainStillFindsALink)
{
    mDevice->PlugSensor(0, 4103);
    mDevice->PlugSensor(1, 33002);
    mBus->Plug(kPort, mDevice);
    std::size_t asked = 1;
    const bool found = WaitFor(
        [&] {
            if (mOutput.texts.size() == asked) {
                ++asked;
                Dispatch(
                    R"({"requestId":"again","object":"DataEngineHandler","method":"StartPolling","params":{}})");
            }
            bool linked = false;
            OnWorker([&] { linked = Links().size() == 1; });
            return linked;
        },
        20000);
    EXPECT_TRUE(found);
    ASSERT_TRUE(WaitForReplies(asked));
    EXPECT_GT(asked, 2u);
    for (std::size_t i = 0; i < asked; ++i) {
        EXPECT_EQ(mOutput.Parsed(i)["result"], JsonValue(true)) << mOutput.texts.at(i);
    }
    bool polling = false;
    ASSERT_TRUE(OnWorker([&] { polling = KorvoHardware::GetInstance()->IsPolling(); }));
    EXPECT_TRUE(polling);
}

// The link's ranged probe as the settings dialog reads it from the real sensor; a gain set through the
// bridge is the one the sensor reports afterwards.
TEST_F(SensorBusEngineTest, TheRangedProbeOfTheLinkTakesTheGainTheBridgeSets)
{
    ASSERT_TRUE(PlugLink(4111));
    JsonValue before;
    JsonValue after;
    bool set = false;
    ASSERT_TRUE(OnWorker([&] {
        KorvoLibShim* bridge = KorvoLibShim::GetInstance();
        Halyx::ISensor* probe = KorvoHardware::GetInstance()->FindSensorById(4111);
        ASSERT_NE(probe, nullptr);
        bridge->GetSensorConfigInfo(probe->GetEUID(), before);
        set = KorvoLibShim::SetSensorGain(probe, 100);
        bridge->GetSensorConfigInfo(probe->GetEUID(), after);
    }));
    EXPECT_TRUE(set);
    EXPECT_EQ(before.value("gainIndex", -1), 0) << before.dump();
    EXPECT_EQ(after.value("gainIndex", -1), 2) << after.dump();
    EXPECT_EQ(after.value("sensorID", 0), 4111);
    EXPECT_EQ(after.value("properties", JsonValue()), JsonValue::array());
}

// The page's sensor requests answered by the bridge over the engine's own root: the plugged force sensor
// is listed with its measurement (the link's special sensor never is), and the live snapshot taken while
// it records carries the value the run received last.
TEST_F(SensorBusEngineTest, APluggedSensorIsListedForThePageAndItsSnapshotCarriesItsLiveValue)
{
    ASSERT_TRUE(PlugLink(33002));
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    QUuid force;
    JsonValue list;
    ASSERT_TRUE(WaitOnWorker([&] {
        const Halyx::ISensor* sensor = KorvoHardware::GetInstance()->FindSensorById(4103);
        if (sensor == nullptr || sensor->GetMeasurements(false).isEmpty()) {
            return false;
        }
        force = sensor->GetMeasurements(false).first()->GetEUID();
        bridge->GetSensorAndChannelList(true, false, false, false, QUuid(), list);
        return list["sensorList"].size() == 1 && !list["sensorList"][0]["measurements"].empty();
    })) << list.dump();
    const JsonValue& listed = list["sensorList"][0];
    EXPECT_EQ(listed["sensorId"], 4103);
    EXPECT_EQ(listed["measurements"][0]["measurementEUID"], force.toString().toStdString());

    QUuid run;
    ASSERT_TRUE(OnWorker([&] { run = StartRun(); }));
    mDevice->Advance(1000);
    Pairs recorded;
    ASSERT_TRUE(WaitForRecorded(force, run, 20, recorded)) << recorded.size();
    JsonValue snapshot;
    ASSERT_TRUE(OnWorker([&] {
        bridge->GetOneSample(false, false, snapshot);
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    }));
    JsonValue value;
    for (const JsonValue& sensor : snapshot[0]) {
        for (const JsonValue& measurement : sensor["measurements"]) {
            if (measurement["measurementEUID"] == force.toString().toStdString()) {
                value = measurement["value"];
            }
        }
    }
    ASSERT_TRUE(value.is_number()) << snapshot.dump();
    EXPECT_NEAR(value.get<double>(), recorded.back().second, 1e-9);
    EXPECT_NEAR(value.get<double>(), ForceOfSample(0, 19), 1e-9);
}

// What the experiment control tells its subscribers of the hardware, counted on the worker.
class ControlHardwareJournal : public ZEventHandlerHost
{
public:
    void Join(ZExperimentControl& control)
    {
        control.InterfaceConnectionChanged.AddHandler(
            MakeDelegate(this, &ControlHardwareJournal::OnConnection));
    }
    void Leave(ZExperimentControl& control)
    {
        control.InterfaceConnectionChanged.RemoveHandler(
            MakeDelegate(this, &ControlHardwareJournal::OnConnection));
    }
    void OnConnection(ExperimentControls::IExperimentControl&,
                      const ExperimentControls::ZExperimentControlEventArgs&)
    {
        ++mConnectionChanges;
    }
    int mConnectionChanges = 0;
};

// The link's arrival and loss reach the experiment control through the root's own events, its sensor
// reaches the active page's settings, and a common rate set through the control becomes the sensor's
// sampling period.
TEST_F(SensorBusEngineTest, TheExperimentControlFollowsTheLinkAndSetsItsSensorsPeriod)
{
    ControlHardwareJournal journal;
    ASSERT_TRUE(OnWorker([&] { journal.Join(*ZExperimentControl::GetInstance()); }));
    ASSERT_TRUE(PlugLink(33002));
    Halyx::IInterface* link = nullptr;
    ASSERT_TRUE(WaitOnWorker([&] {
        link = Links().value(0);
        return link != nullptr && ZExperimentControl::GetInstance()->IsInterfaceConnected(link) &&
               journal.mConnectionChanges > 0;
    }));

    // The active page's settings take the link's sensor on.
    ASSERT_TRUE(WaitOnWorker([] {
        const Halyx::ISensor* force = KorvoHardware::GetInstance()->FindSensorById(4103);
        return force != nullptr &&
               ZExperimentControl::GetInstance()->GetActiveSettings()->GetSensorSettings().contains(
                   force->GetEUID());
    }));
    ASSERT_TRUE(OnWorker([] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        EXPECT_EQ(control->SetCommonSamplingRate(SamplingRate(5.0, UnitCode::Hertz), true), 0);
        const Halyx::ISensor* force = KorvoHardware::GetInstance()->FindSensorById(4103);
        ASSERT_NE(force, nullptr);
        EXPECT_DOUBLE_EQ(force->GetSamplePeriod(true), 0.2);
        EXPECT_DOUBLE_EQ(control->GetCommonSamplingRate().ToSeconds().GetValue().GetValue(), 0.2);
    }));

    int changesBefore = 0;
    ASSERT_TRUE(OnWorker([&] { changesBefore = journal.mConnectionChanges; }));
    mBus->Unplug(kPort);
    ASSERT_TRUE(WaitOnWorker([&] {
        return !ZExperimentControl::GetInstance()->IsInterfaceConnected(link) &&
               journal.mConnectionChanges > changesBefore;
    }));
    EXPECT_TRUE(OnWorker([&] {
        EXPECT_TRUE(ZExperimentControl::GetInstance()->IsIdle());
        journal.Leave(*ZExperimentControl::GetInstance());
    }));
}

} // namespace

// A run made through the experiment control gets its row and its name in the repository, records the
// link's force, and is deleted with its data and brought back with it.
TEST_F(SensorBusEngineTest, ARunMadeAndDeletedThroughTheExperimentControlShowsInTheRepository)
{
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    QUuid force;
    QUuid row;
    ASSERT_TRUE(OnWorker([&] {
        for (Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
            if (sensor->GetSensorID() == 4103) {
                force = sensor->GetMeasurements(false).front()->GetEUID();
            }
        }
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        EXPECT_EQ(control->CreateRun(), 1);
        EXPECT_EQ(control->GetCurrentRunId(), ZNumberedObjectID(QStringLiteral("Run"), 1));
        row = control->GetRunRowUuid(control->GetCurrentRunId());
        EXPECT_EQ(ZDataParameterManager::GetInstance()->GetRunId(1), row);
        // The run's name comes from the program's dictionary.
        EXPECT_EQ(control->GetRunNameByNumber(1), QStringLiteral("Run 1"));
        EXPECT_EQ(StartRun(), row);
    }));
    ASSERT_FALSE(force.isNull());
    ASSERT_FALSE(row.isNull());
    mDevice->Advance(500);
    Pairs recorded;
    ASSERT_TRUE(WaitForRecorded(force, row, 10, recorded)) << recorded.size();
    ASSERT_TRUE(OnWorker([] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    }));
    ASSERT_TRUE(WaitForRecorded(force, row, 10, recorded));

    const auto forceData = [&force, &row] {
        ZDataMeasurement* measurement =
            ZDataRepository::ToDataMeasurementObject(ZData::GetRepository()->GetSensorMeasurement(force));
        const ZDataSet* set = measurement != nullptr ? measurement->GetDataSet(row) : nullptr;
        return set != nullptr ? PairsOf(*set) : Pairs();
    };
    const QUuid undo = QUuid::createUuid();
    ASSERT_TRUE(OnWorker([&] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        control->DeleteRun(control->GetCurrentRunId(), true, 1, undo);
        EXPECT_TRUE(control->GetRunNumbers().isEmpty());
        EXPECT_TRUE(ZDataParameterManager::GetInstance()->GetRunId(1).isNull());
        EXPECT_TRUE(forceData().empty());
        control->RestoreRun(1, row, undo);
        EXPECT_EQ(control->GetRunNumbers(), QList<int32_t>{1});
        EXPECT_EQ(ZDataParameterManager::GetInstance()->GetRunId(1), row);
        EXPECT_EQ(forceData(), recorded);
        control->DeleteLastRun(false, 1);
        EXPECT_TRUE(ZDataParameterManager::GetInstance()->GetRunId(1).isNull());
        EXPECT_TRUE(forceData().empty());
    }));
}

// A start condition on the force sensor's values, armed as recording arms it: the recorded samples reach
// it through its own bundle on the repository, and the first at or above the threshold fires it once
// with that sample's time.
TEST_F(SensorBusEngineTest, AnArmedStartConditionFiresAtTheFirstRecordedSampleThatPasses)
{
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    const double threshold = ForceOfSample(0, 7);
    int expected = -1;
    for (int i = 0; i < 20 && expected < 0; ++i) {
        expected = CompareWithTolerance(ForceOfSample(0, i), threshold, 2.220446049250313e-16) >= 0 ? i : -1;
    }
    ASSERT_GE(expected, 0);

    struct Fired : ZEventHandlerHost
    {
        void OnTriggered(Conditions::ICondition&, Conditions::ZConditionTriggeredEventArgs& args)
        {
            times.push_back(args.mTime.GetValue());
        }
        std::vector<double> times; // worker only
    } fired;
    std::unique_ptr<ZStartCondition> start;
    QUuid run;
    ASSERT_TRUE(OnWorker([&] {
        QUuid force;
        for (Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
            if (sensor->GetSensorID() == 4103) {
                force = sensor->GetMeasurements(false).first()->GetEUID();
            }
        }
        run = StartRun();
        start = std::make_unique<ZStartCondition>();
        start->Triggered.AddHandler(MakeDelegate(&fired, &Fired::OnTriggered));
        EXPECT_EQ(start->SetDataSourceId(force), 0);
        start->SetBehavior(Conditions::kBehaviorIsAbove);
        start->SetThreshold(ZPhysicalQuantity(threshold, 0));
        start->SetActive(true);
        start->Arm();
        EXPECT_NE(start->GetTestBundle(), nullptr);
    }));
    mDevice->Advance(1000);
    ASSERT_TRUE(WaitOnWorker([&] { return !fired.times.empty(); }));
    mDevice->Advance(1000);
    ASSERT_TRUE(OnWorker([&] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
        EXPECT_EQ(fired.times.size(), 1u);
        EXPECT_NEAR(fired.times.front(), expected * 0.05, 1e-9);
        EXPECT_FALSE(start->IsActive());
        EXPECT_EQ(start->GetTestBundle(), nullptr);
        start.reset();
    }));
}

namespace {

// On the worker: the force sensor's measurement id; null when the link has no force sensor.
QUuid ForceMeasurementId()
{
    for (Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
        if (sensor->GetSensorID() == 4103) {
            return sensor->GetMeasurements(false).front()->GetEUID();
        }
    }
    return QUuid();
}

// On the worker: the condition fires when the force rises above the level.
void WatchForceAbove(Conditions::ICondition& condition, const QUuid& force, double level)
{
    EXPECT_EQ(condition.SetDataSourceId(force), 0);
    condition.SetBehavior(Conditions::kBehaviorIsAbove);
    condition.SetThreshold(ZPhysicalQuantity(level, UnitType(0)));
    condition.SetActive(true);
}

} // namespace

// A recording started through the experiment control fills a run with the link's force until it is
// stopped.
TEST_F(SensorBusEngineTest, ARecordingStartedThroughTheExperimentControlFillsARun)
{
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    QUuid force;
    QUuid row;
    ASSERT_TRUE(OnWorker([&] {
        force = ForceMeasurementId();
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        ZNumberedObjectID run;
        EXPECT_TRUE(control->StartRecording(run));
        EXPECT_EQ(run.GetNumber(), 1);
        EXPECT_EQ(control->GetMode(), 2);
        row = control->GetRunRowUuid(run);
    }));
    ASSERT_FALSE(force.isNull());
    ASSERT_FALSE(row.isNull());
    mDevice->Advance(500);
    Pairs recorded;
    ASSERT_TRUE(WaitForRecorded(force, row, 10, recorded)) << recorded.size();
    ASSERT_TRUE(OnWorker([] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        control->Stop();
        EXPECT_TRUE(control->IsIdle());
        EXPECT_FALSE(KorvoHardware::GetInstance()->IsSampling());
        EXPECT_EQ(control->GetRunNumbers(), QList<int32_t>{1});
    }));
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(recorded[i].first, static_cast<double>(i) * 0.05, 1e-9);
        EXPECT_NEAR(recorded[i].second, ForceOfSample(0, static_cast<int>(i)), 1e-9);
    }
}

// With a start and a stop condition on the force, the recording waits, keeps the run's data from the
// start trigger (with its pre-data) to the first stop value after the trigger, and the control returns
// to idle by itself; also when the link delivers the start and the stop value in one block.
TEST_F(SensorBusEngineTest, StartAndStopConditionsOnTheForceCutTheRecordedRun)
{
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    QUuid force;
    ASSERT_TRUE(OnWorker([&] {
        force = ForceMeasurementId();
        ZExperimentSettings* page = ZExperimentControl::GetInstance()->GetActiveSettings();
        // Samples 6 (115.9 N) and 13 (308.0 N) of the sawtooth cross the levels; 0.1 s of pre-data.
        WatchForceAbove(*page->GetStartCondition(), force, 100.0);
        page->GetStartCondition()->SetKeepPreData(true);
        page->GetStartCondition()->SetBuffers(
            {ZDuration(0.1, UnitCode::Seconds), ZDuration(0.0, UnitCode::Seconds)});
    }));
    const struct
    {
        int stepMs;       // the link delivers this much of the device's time at once
        double stopLevel; // the stop condition's force
        int lastSample;   // the stop value
    } cases[] = {
        {100, 300.0, 13},  // two samples a block, each read before the next
        {1000, 300.0, 13}, // start and stop value in one block
        {1000, 100.0, 7},  // the trigger value passes the stop too, but the stop takes the next one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stepMs << " ms, stop above " << c.stopLevel);
        QUuid row;
        ASSERT_TRUE(OnWorker([&] {
            ZExperimentControl* control = ZExperimentControl::GetInstance();
            WatchForceAbove(*control->GetActiveSettings()->GetStopCondition(), force, c.stopLevel);
            ZNumberedObjectID run;
            EXPECT_TRUE(control->StartRecording(run));
            EXPECT_EQ(control->GetMode(), 1);
            row = control->GetRunRowUuid(run);
        }));
        ASSERT_FALSE(row.isNull());
        EXPECT_TRUE(AdvanceUntilIdle(force, row, c.stepMs, 15));
        const size_t kept = static_cast<size_t>(c.lastSample - 4 + 1);
        Pairs recorded;
        ASSERT_TRUE(WaitForRecorded(force, row, kept, recorded)) << recorded.size();
        ASSERT_TRUE(OnWorker([] { EXPECT_FALSE(KorvoHardware::GetInstance()->IsSampling()); }));
        ASSERT_EQ(recorded.size(), kept);
        for (size_t i = 0; i < recorded.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(recorded[i].first, -0.1 + static_cast<double>(i) * 0.05, 1e-9);
            EXPECT_NEAR(recorded[i].second, ForceOfSample(0, static_cast<int>(i) + 4), 1e-9);
        }
    }
}

namespace {

// The bundle owner of a test's own display; it approves every change.
class DisplayOwner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return QStringLiteral("test display"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }
};

// Frames completed (with the first frame adapter's window) and firings seen, on the worker.
class CaptureLog : public ZEventHandlerHost
{
public:
    void OnFrame(ZFrameControl& frames)
    {
        int32_t start = -1;
        int32_t end = -1;
        if (!frames.GetFrameAdapters().isEmpty()) {
            frames.GetFrameAdapters().first()->GetFrameIndexes(start, end);
        }
        mFrames.push_back({start, end});
    }
    void OnFired(Conditions::ICondition&, Conditions::ZConditionTriggeredEventArgs& args)
    {
        mFirings.push_back(args.mTime.GetValue());
    }
    std::vector<std::pair<int32_t, int32_t>> mFrames;
    std::vector<double> mFirings;
};

} // namespace

// A one-shot trigger made through the experiment control on a one-input display of the force: the
// recording started through the control cuts one frame around the first rising crossing (0.1 s before,
// 0.2 s after), and once that frame is complete the control returns to idle by itself, whether the link
// delivers two samples at a time or the whole frame in one block.
TEST_F(SensorBusEngineTest, AOneShotSoftwareTriggerYieldsOneFrameAndTheControlReturnsToIdle)
{
    ASSERT_TRUE(PlugLink(4321, OwnSensorDatasheet(4321)));
    DisplayOwner owner;
    ZTriggerManager* manager = nullptr;
    QUuid force;
    ASSERT_TRUE(OnWorker([&] {
        force = ForceMeasurementId();
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        ASSERT_EQ(control->CreateTrigger(manager, kTriggerManagerTriggering), 0);
        manager->SetActive(true);
        manager->SetBehavior(Conditions::kBehaviorPositiveEdge);
        manager->SetThreshold(ZPhysicalQuantity(100.0, UnitType(0)));
        manager->SetBuffers({ZDuration(0.1, UnitCode::Seconds), ZDuration(0.2, UnitCode::Seconds)});
        manager->SetOneShot(true);
    }));
    ASSERT_NE(manager, nullptr);
    for (const int stepMs : {100, 1000}) {
        SCOPED_TRACE(stepMs);
        CaptureLog log;
        QUuid row;
        ZData::IDataBundle* display = nullptr;
        ASSERT_TRUE(OnWorker([&] {
            ZExperimentControl* control = ZExperimentControl::GetInstance();
            ZNumberedObjectID run;
            ASSERT_TRUE(control->StartRecording(run));
            row = control->GetRunRowUuid(run);
            // The display shows the run being recorded, as the page's graph does.
            display = ZData::GetRepository()->CreateDataBundle1D(&owner);
            display->SetInputSource(0, ZData::GetRepository()->GetToken(force, row));
            manager->SetDataBundle(display, 0);
            ZFrameControl* frames = manager->GetFrameControl(manager->GetRunNumber());
            ASSERT_NE(frames, nullptr);
            ASSERT_NE(manager->GetOwnTrigger(), nullptr);
            EXPECT_EQ(frames->GetFrameAdapters().size(), 1);
            frames->FrameComplete.AddHandler(MakeDelegate(&log, &CaptureLog::OnFrame));
            manager->GetOwnTrigger()->Triggered.AddHandler(MakeDelegate(&log, &CaptureLog::OnFired));
        }));
        EXPECT_TRUE(AdvanceUntilIdle(force, row, stepMs, 30));
        ASSERT_TRUE(OnWorker([&] {
            EXPECT_FALSE(KorvoHardware::GetInstance()->IsSampling());
            EXPECT_EQ(log.mFrames, (std::vector<std::pair<int32_t, int32_t>>{{4, 10}}))
                << "samples 4 to 10 around the firing at sample 6";
            ASSERT_EQ(log.mFirings.size(), 1u);
            EXPECT_NEAR(log.mFirings.front(), 6 * 0.05, 1e-9) << "sample 6 is the first above 100 N";
            manager->SetDataBundle(nullptr, 0);
            ZData::GetRepository()->DeleteDataBundle(display);
        }));
    }
    ASSERT_TRUE(
        OnWorker([&] { EXPECT_EQ(ZExperimentControl::GetInstance()->DeleteTrigger(manager, false), 0); }));
}
