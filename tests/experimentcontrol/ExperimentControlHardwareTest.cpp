// The experiment control following the hardware root's events, and its sampling-rate operations on the
// sensors: what each event does to the running experiment and what each rate change reaches.
#include "core/constants/CoreConstants.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/SharedEnums.h"
#include "core/namespaces/TavikNameSpaceFactory.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "core/power/KeepAwake.h"
#include "data/repository/RepositoryFixture.h"
#include "experimentcontrol/ReachableControl.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZSamplingRateEventArgs.h"
#include "hardware/api/ICustomTimer.h"
#include "hardware/api/IDigitalInterface.h"
#include "support/FakeHardware.h"
#include "support/FakeRateHardware.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <utility>
#include <limits>
#include <memory>
#include <vector>

using namespace ExperimentControls;

namespace ExperimentControlHardwareTest {

// A rate sensor (fastest 1 ms, slowest an hour, at 0.1 s) that may refuse every period and may be one of
// the digital adapters' timing parts.
class RateSensor : public FakeRateSensor
{
public:
    RateSensor() : FakeRateSensor(0.001, 3600.0, 0.1) { mBurstFastest = 0.0001; }
    int32_t SetSamplePeriod(double seconds) override
    {
        return mAccepts ? FakeRateSensor::SetSamplePeriod(seconds) : 1;
    }
    bool IsDigitalTimingSensor() const override { return mExcluded; }
    bool IsBlockedByInterface() const override { return mBlocked; }

    bool mAccepts = true;
    bool mExcluded = false;
    bool mBlocked = false;
};

class FakeTimer : public Halyx::ICustomTimer
{
public:
    Halyx::IMeasurement* GetMeasurement() const override { return mMeasurement; }
    Halyx::IMeasurement* mMeasurement = nullptr;
};

class FakeDigitalInterface : public Halyx::IDigitalInterface
{
public:
    QVector<Halyx::ICustomTimer*> GetCustomTimers() const override { return mTimers; }
    QVector<Halyx::ICustomTimer*> mTimers;
};

// Everything the control does to the outside, in order: its events and the root's sampling calls.
class Journal : public ZEventHandlerHost, public IKeepAwakeService
{
public:
    void Join(ZExperimentControl& control)
    {
        control.ModeChanged.AddHandler(MakeDelegate(this, &Journal::OnModeChanged));
        control.ErrorOccurred.AddHandler(MakeDelegate(this, &Journal::OnError));
        control.InterfaceConnectionChanged.AddHandler(MakeDelegate(this, &Journal::OnInterface));
        control.VideoSensorAdded.AddHandler(MakeDelegate(this, &Journal::OnVideoAdded));
        control.VideoSensorRemoved.AddHandler(MakeDelegate(this, &Journal::OnVideoRemoved));
        control.VideoSensorRestored.AddHandler(MakeDelegate(this, &Journal::OnVideoRestored));
        control.VideoSensorConnected.AddHandler(MakeDelegate(this, &Journal::OnVideoConnected));
        control.VideoSensorDisconnected.AddHandler(MakeDelegate(this, &Journal::OnVideoDisconnected));
        control.SamplingRateChanging.AddHandler(MakeDelegate(this, &Journal::OnRateChanging));
        control.SamplingRateChanged.AddHandler(MakeDelegate(this, &Journal::OnRateChanged));
        control.RunRemoved.AddHandler(MakeDelegate(this, &Journal::OnRunRemoved));
        control.RunRestored.AddHandler(MakeDelegate(this, &Journal::OnRunRestored));
    }
    bool SetKeepAwake(KeepAwakeMode) override { return true; }
    void OnModeChanged(IExperimentControl&, const ZExperimentControlEventArgs& args)
    {
        mLines << QStringLiteral("mode %1>%2").arg(args.mPreviousMode).arg(args.mNewMode);
    }
    void OnError(IExperimentControl&, const ZExperimentControlErrorEventArgs& args)
    {
        mLines << QStringLiteral("error %1 %2 %3")
                      .arg(args.mErrorCode)
                      .arg(args.mHardwareErrorCode)
                      .arg(args.mMessage);
    }
    void OnInterface(IExperimentControl&, const ZExperimentControlEventArgs& args)
    {
        mLines << QStringLiteral("interface %1 %2 %3")
                      .arg(args.mRunId.GetNumber())
                      .arg(args.mPreviousMode)
                      .arg(args.mNewMode);
    }
    void OnVideoAdded(IExperimentControl&, const ZVideoSensorEventArgs&)
    {
        mLines << QStringLiteral("video added");
    }
    void OnVideoRemoved(IExperimentControl&, const ZVideoSensorEventArgs&)
    {
        mLines << QStringLiteral("video removed");
    }
    void OnVideoRestored(IExperimentControl&, const ZVideoSensorEventArgs&)
    {
        mLines << QStringLiteral("video restored");
    }
    void OnVideoConnected(IExperimentControl&, const ZVideoSensorConnectionEventArgs&)
    {
        mLines << QStringLiteral("video connected");
    }
    void OnVideoDisconnected(IExperimentControl&, const ZVideoSensorConnectionEventArgs&)
    {
        mLines << QStringLiteral("video disconnected");
    }
    void OnRunRemoved(IExperimentControl&, const ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run removed %1").arg(args.mRunNumber);
    }
    void OnRunRestored(IExperimentControl&, const ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run restored %1").arg(args.mRunNumber);
    }
    // Rates are written as periods in seconds; the sensors as their place in the names.
    void OnRateChanging(IExperimentControl&, ZSamplingRateEventArgs& args)
    {
        mLines << QStringLiteral("changing %1 %2 %3")
                      .arg(Name(args.mSensorId), Text(args.mPreviousRate), Text(args.mNewRate));
        args.mCancel = mVetoed.contains(args.mSensorId);
        if (mNested) {
            mLines << QStringLiteral("nested %1").arg(mNested());
        }
    }
    void OnRateChanged(IExperimentControl&, ZSamplingRateEventArgs& args)
    {
        mLines << QStringLiteral("changed %1 %2 %3")
                      .arg(Name(args.mSensorId), Text(args.mPreviousRate), Text(args.mNewRate));
    }
    QString Name(const QUuid& id) const { return mNames.value(id, QStringLiteral("?")); }
    static QString Text(const SamplingRate& rate)
    {
        if (rate.GetUnitType() == -1) {
            return QStringLiteral("undefined");
        }
        return QString::number(rate.ToSeconds().GetValue().GetValue(), 'g', 6);
    }
    // The lines in the order the run registry walks its numbers are sorted here.
    QString TakeSorted()
    {
        mLines.sort();
        return Take();
    }
    QString Take()
    {
        const QString text = mLines.join(QLatin1Char('|'));
        mLines.clear();
        return text;
    }

    QStringList mLines;
    QMap<QUuid, QString> mNames;
    QList<QUuid> mVetoed;
    std::function<int32_t()> mNested;
};

// A root of connected sensors that samples until told to stop, noting its sampling calls.
class RateRoot : public FakeHardwareRoot
{
public:
    explicit RateRoot(Journal& journal) : mJournal(journal) {}
    bool IsSampling() const override { return mSampling; }
    int32_t StartSampling(bool internal) override
    {
        mJournal.mLines << QStringLiteral("start sampling %1").arg(internal);
        mSampling = true;
        return 0;
    }
    int32_t StopSampling(bool, bool) override
    {
        mJournal.mLines << QStringLiteral("stop sampling");
        mSampling = false;
        return 0;
    }
    Halyx::SensorList GetConnectedSensors() const override { return mConnected; }
    Halyx::SensorList GetConnectedVisibleSensors() const override
    {
        Halyx::SensorList included;
        for (Halyx::ISensor* sensor : mConnected) {
            if (!sensor->IsDigitalTimingSensor()) {
                included.append(sensor);
            }
        }
        return included;
    }
    Halyx::ISensor* FindSensorByUuid(const QUuid& id) const override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            if (sensor->GetEUID() == id) {
                return sensor;
            }
        }
        return nullptr;
    }
    Halyx::SensorList GetEmptyListB() const override { return mExtra; }
    Halyx::IDigitalInterface* GetDigitalInterface() override { return &mDigital; }

    Journal& mJournal;
    bool mSampling = false;
    Halyx::SensorList mConnected; // not owned
    Halyx::SensorList mExtra;     // not owned
    FakeDigitalInterface mDigital;
};

// A started control over the root, the real repository (with the engine's source classes) and two
// connected sensors at 0.1 s.
class HardwareTest : public RepositoryTest
{
public:
    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        RepositoryTest::SetUp();
        mOldKeepAwake = GetKeepAwakeService();
        InstallKeepAwakeService(&mJournal);
        for (int i = 0; i < 2; ++i) {
            RateSensor& sensor = mSensors[i];
            sensor.mName = QStringLiteral("s%1").arg(i);
            mJournal.mNames.insert(sensor.mEUID, sensor.mName);
            mRoot.mSensors.append(&sensor);
            mRoot.mConnected.append(&sensor);
        }
        // The program's namespace factory, before Start would install a plain one for good.
        TavikNameSpaceFactory::CreateInstance();
        mControl->Start();
        mJournal.Join(*mControl);
    }
    void TearDown() override
    {
        InstallKeepAwakeService(mOldKeepAwake);
        mControl.reset();
        RepositoryTest::TearDown();
    }
    void Reach(int32_t mode)
    {
        mControl->Reach(mode);
        ASSERT_EQ(mControl->GetMode(), mode);
        mRoot.mSampling = mControl->IsSampling();
        mJournal.Take();
    }
    void SwitchOff()
    {
        for (RateSensor& sensor : mSensors) {
            sensor.mTurnedOn = false;
        }
    }
    QString Periods() const
    {
        return QStringLiteral("%1 %2").arg(mSensors[0].mSamplePeriod).arg(mSensors[1].mSamplePeriod);
    }

    SourceClassKeeper mKeeper;
    Journal mJournal;
    RateRoot mRoot{mJournal};
    RateSensor mSensors[2];
    std::unique_ptr<ReachableControl> mControl = std::make_unique<ReachableControl>();
    IKeepAwakeService* mOldKeepAwake = nullptr;
};

struct HardwareCase
{
    const char* name;
    int32_t mode;
    std::function<void(RateRoot&)> raise;
    const char* journal;
    int32_t modeAfter;
};

Halyx::ErrorEventArgs Error(int32_t code, bool stop)
{
    return Halyx::ErrorEventArgs(code, 7, stop);
}

// Hardware errors, lost interfaces and sensors, and the camera events, in each mode where they differ.
TEST_F(HardwareTest, EachHardwareEventReachesTheRunningExperimentAsItsModeWants)
{
    FakeHardwareInterface link;
    const auto error = [](int32_t code, bool stop) {
        return [code, stop](RateRoot& root) {
            Halyx::ErrorEventArgs args(code, 7, stop);
            root.HardwareError.Raise(root, args);
        };
    };
    const auto lost = [&link](RateRoot& root) {
        Halyx::InterfaceEventArgs args(&link);
        root.InterfaceDisconnected.Raise(root, args);
    };
    const auto unplugged = [this](RateRoot& root) {
        Halyx::SensorEventArgs args(&mSensors[0]);
        root.SensorDisconnected.Raise(root, args);
    };
    const std::vector<HardwareCase> cases = {
        {"error with stop while recording", kModeRecording, error(2, true), "stop sampling|mode 2>0",
         kModeIdle},
        {"error with stop while waiting", kModeWaiting, error(1, true), "stop sampling|mode 1>0", kModeIdle},
        {"error without stop while recording", kModeRecording, error(2, false),
         "error 13 2 Hardware error detected: \"DataReadError\"", kModeRecording},
        {"error without stop while waiting", kModeWaiting, error(9, false),
         "error 13 9 Hardware error detected: \"***Bad value***\"", kModeWaiting},
        {"overflow while monitoring", kModeMonitoring, error(3, false), "start sampling 0", kModeMonitoring},
        {"read error while monitoring", kModeMonitoring, error(2, true), "start sampling 0", kModeMonitoring},
        {"general error while monitoring", kModeMonitoring, error(1, true), "", kModeMonitoring},
        {"error while idle", kModeIdle, error(2, true), "", kModeIdle},
        {"error while replaying", kModePlayback, error(3, true), "", kModePlayback},
        {"interface lost while idle", kModeIdle, lost, "interface 0 -1 -1", kModeIdle},
        {"interface lost while replaying", kModePlayback, lost, "interface 0 -1 -1", kModePlayback},
        {"interface lost while recording", kModeRecording, lost, "stop sampling|mode 2>0", kModeIdle},
        {"interface lost while monitoring", kModeMonitoring, lost, "stop sampling|mode 4>0", kModeIdle},
        {"sensor unplugged while waiting", kModeWaiting, unplugged, "stop sampling|mode 1>0", kModeIdle},
        {"sensor unplugged while replaying", kModePlayback, unplugged, "", kModePlayback},
        {"sensor unplugged while idle", kModeIdle, unplugged, "", kModeIdle},
    };
    for (const HardwareCase& c : cases) {
        SCOPED_TRACE(c.name);
        mControl->Stop();
        Reach(c.mode);
        c.raise(mRoot);
        EXPECT_EQ(mJournal.Take(), QString::fromLatin1(c.journal));
        EXPECT_EQ(mControl->GetMode(), c.modeAfter);
    }
}

TEST_F(HardwareTest, AHardwareErrorIsLoggedByNameAndKeptAsTheLastResult)
{
    LogCapture log;
    Halyx::ErrorEventArgs args = Error(4, false);
    mRoot.HardwareError.Raise(mRoot, args);
    EXPECT_TRUE(
        log.Contains(QStringLiteral("ExperimentControl: Hardware error 4( BadParameterValue ) detected.")))
        << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(mControl->GetLastHardwareResult(), 4);
}

TEST_F(HardwareTest, InterfacesAreKnownConnectedUntilLostOrRemoved)
{
    FakeHardwareInterface link;
    Halyx::InterfaceEventArgs args(&link);
    Halyx::InterfaceRemovedEventArgs removed(&link, true);
    mRoot.InterfaceAdded.Raise(mRoot, args);
    EXPECT_FALSE(mControl->IsInterfaceConnected(&link));
    EXPECT_EQ(mJournal.Take(), QString());
    mRoot.InterfaceConnected.Raise(mRoot, args);
    EXPECT_TRUE(mControl->IsInterfaceConnected(&link));
    EXPECT_EQ(mJournal.Take(), QStringLiteral("interface 0 -1 -1"));
    mRoot.InterfaceDisconnected.Raise(mRoot, args);
    EXPECT_FALSE(mControl->IsInterfaceConnected(&link));
    mRoot.InterfaceConnected.Raise(mRoot, args);
    mRoot.InterfaceRemoved.Raise(mRoot, removed);
    EXPECT_FALSE(mControl->IsInterfaceConnected(&link));
}

// The camera events reach the control's subscribers; a camera that disconnects raises nothing.
TEST_F(HardwareTest, CameraEventsAreForwarded)
{
    Halyx::VideoSensorEventArgs camera(nullptr);
    Halyx::VideoSensorRemovedEventArgs removed(nullptr, true);
    Halyx::VideoSensorConnectionEventArgs connection(nullptr);
    mRoot.VideoSensorAdded.Raise(mRoot, camera);
    mRoot.VideoSensorRemoved.Raise(mRoot, removed);
    mRoot.VideoSensorRemoved.Raise(mRoot, removed);
    mRoot.VideoSensorChanged.Raise(mRoot, camera);
    mRoot.VideoSensorConnected.Raise(mRoot, connection);
    mRoot.VideoSensorDisconnected.Raise(mRoot, connection);
    EXPECT_EQ(mJournal.Take(),
              QStringLiteral("video added|video removed|video removed|video restored|video connected"));
}

// Start joins every root event the control follows, Reset keeps them and Shutdown leaves them all.
TEST_F(HardwareTest, StartJoinsTheRootsEventsAndShutdownLeavesThem)
{
    const std::vector<ZEventBase*> events = {&mRoot.HardwareError,
                                             &mRoot.SensorAdded,
                                             &mRoot.SensorRemoved,
                                             &mRoot.SensorReattached,
                                             &mRoot.SensorConnected,
                                             &mRoot.SensorDisconnected,
                                             &mRoot.SensorTurnedOn,
                                             &mRoot.SensorTurnedOff,
                                             &mRoot.InterfaceAdded,
                                             &mRoot.InterfaceRemoved,
                                             &mRoot.InterfaceConnected,
                                             &mRoot.InterfaceDisconnected,
                                             &mRoot.SensorQuery,
                                             &mRoot.SamplingStopped,
                                             &mRoot.VideoSensorAdded,
                                             &mRoot.VideoSensorRemoved,
                                             &mRoot.VideoSensorChanged,
                                             &mRoot.VideoSensorConnected,
                                             &mRoot.VideoSensorDisconnected,
                                             &mRoot.ChannelPlugged,
                                             &mRoot.ChannelUnplugged,
                                             &mRoot.DigitalEventReceived,
                                             &mRoot.StartLoggedDataRun,
                                             &mRoot.EndLoggedDataRun,
                                             &mRoot.DownloadLoggedDataQuery};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_TRUE(mControl->HasJoined(events[i])) << i;
    }
    mControl->Reset();
    for (ZEventBase* event : events) {
        EXPECT_TRUE(mControl->HasJoined(event));
    }
    std::vector<int> counts;
    for (ZEventBase* event : events) {
        counts.push_back(event->HandlerCount());
    }
    mControl.release()->Shutdown();
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]->HandlerCount(), counts[i] - 1) << i;
    }
}

// Counts the general change notices of each settings object it watches, by settings id.
class SettingsNotices : public ZEventHandlerHost
{
public:
    void Watch(ZExperimentSettings& settings)
    {
        settings.SettingsChanged.AddHandler(MakeDelegate(this, &SettingsNotices::OnChanged));
    }
    void OnChanged(ZExperimentSettings& settings, ZExperimentSettings::SettingsArgs&)
    {
        ++mCounts[settings.GetId()];
    }
    QMap<int, int> Take() { return std::exchange(mCounts, {}); }

    QMap<int, int> mCounts;
};

// Every page's settings hear of the root's sensors, interfaces and channels; the settings stored under id 0
// never do, nor does any page of the two special sensors.
TEST_F(HardwareTest, EverySettingsObjectHearsOfTheHardwareButTheSpecialSensors)
{
    SettingsNotices notices;
    for (uint32_t id : {0u, 1u, 2u}) {
        mControl->CreateSettings(id, false);
        notices.Watch(*mControl->FindSettings(id));
    }
    FakeInterfaceChannel channel;
    struct Case
    {
        const char* name;
        std::function<void(HardwareTest&)> raise;
        bool told;
    };
    const auto bySensor = [](auto member, int index) {
        return [member, index](HardwareTest& t) {
            Halyx::SensorEventArgs args(&t.mSensors[index]);
            (t.mRoot.*member).Raise(t.mRoot, args);
        };
    };
    using Root = Halyx::IHalyx;
    const std::vector<Case> cases = {
        {"sensor added", bySensor(&Root::SensorAdded, 0), true},
        {"sensor removed", bySensor(&Root::SensorRemoved, 0), true},
        {"sensor removed again", bySensor(&Root::SensorRemoved, 0), true},
        {"sensor restored", bySensor(&Root::SensorReattached, 0), true},
        {"sensor restored without leaving", bySensor(&Root::SensorReattached, 1), true},
        {"sensor connected", bySensor(&Root::SensorConnected, 0), true},
        {"sensor disconnected", bySensor(&Root::SensorDisconnected, 0), true},
        {"sensor switched on", bySensor(&Root::SensorTurnedOn, 0), true},
        {"sensor switched off", bySensor(&Root::SensorTurnedOff, 0), true},
        {"channel connected",
         [&channel](HardwareTest& t) {
             Halyx::ChannelEventArgs args(&channel);
             t.mRoot.ChannelPlugged.Raise(t.mRoot, args);
         },
         true},
        {"channel disconnected",
         [&channel](HardwareTest& t) {
             Halyx::ChannelEventArgs args(&channel);
             t.mRoot.ChannelUnplugged.Raise(t.mRoot, args);
         },
         true},
        {"special sensor added",
         [](HardwareTest& t) {
             t.mSensors[1].mSensorID = 33002;
             Halyx::SensorEventArgs args(&t.mSensors[1]);
             t.mRoot.SensorAdded.Raise(t.mRoot, args);
         },
         false},
        {"stand-alone sensor added",
         [](HardwareTest& t) {
             t.mSensors[1].mSensorID = 21000;
             Halyx::SensorEventArgs args(&t.mSensors[1]);
             t.mRoot.SensorAdded.Raise(t.mRoot, args);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.raise(*this);
        const QMap<int, int> counts = notices.Take();
        EXPECT_EQ(counts.value(1) > 0, c.told);
        EXPECT_EQ(counts.value(2), counts.value(1));
        // Settings stored under id 0 hold sensors like any page, so they hear of them too.
        EXPECT_EQ(counts.value(0), counts.value(1));
    }
    for (uint32_t id : {0u, 1u, 2u}) {
        const ZExperimentSettings* page = mControl->FindSettings(id);
        EXPECT_TRUE(page->GetSensorSettings().contains(mSensors[0].mEUID)) << id;
        EXPECT_FALSE(page->GetSensorSettings().contains(mSensors[1].mEUID)) << id;
    }
}

// The standard rates between a sensor's slowest and fastest period, both included; capped at an hour when
// asked, at the burst limit while the active page fast-monitors; nothing for a sensor whose range is none.
TEST_F(HardwareTest, AvailableRatesAreTheStandardRatesInsideTheSensorsRange)
{
    mControl->CreateSettings(1, false);
    mControl->SetActiveSettings(1);
    struct Case
    {
        const char* name;
        double slowest;
        double fastest;
        bool cap;
        bool burstAware;
        int32_t recordingMode;
        const char* rates; // count, slowest and fastest period
        bool logged;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"two hours capped", 7200.0, 0.001, true, false, ZExperimentSettings::Continuous, "25 3600 0.001",
         false},
        {"two hours", 7200.0, 0.001, false, false, ZExperimentSettings::Continuous, "26 7200 0.001", false},
        {"burst while fast-monitoring", 7200.0, 0.001, true, true, ZExperimentSettings::FastMonitor,
         "30 3600 0.0001", false},
        {"burst asked, not fast-monitoring", 7200.0, 0.001, true, true, ZExperimentSettings::Continuous,
         "25 3600 0.001", false},
        {"fast-monitoring, burst not asked", 7200.0, 0.001, true, false, ZExperimentSettings::FastMonitor,
         "25 3600 0.001", false},
        {"no slowest period", 0.0, 0.001, true, false, ZExperimentSettings::Continuous, "0", true},
        {"no fastest period", 7200.0, 0.0, true, false, ZExperimentSettings::Continuous, "0", true},
        {"fastest slower than slowest", 1.0, 2.0, true, false, ZExperimentSettings::Continuous, "0", true},
        {"not a number", nan, 0.001, false, false, ZExperimentSettings::Continuous, "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mSensors[0].mSlowest = c.slowest;
        mSensors[0].mFastest = c.fastest;
        mControl->GetActiveSettings()->SetRecordingMode(c.recordingMode);
        LogCapture log;
        const QVector<SamplingRate> rates =
            mControl->GetAvailableSamplingRates(&mSensors[0], c.cap, c.burstAware);
        QString text = QString::number(rates.size());
        if (!rates.isEmpty()) {
            text += QStringLiteral(" %1 %2").arg(Journal::Text(rates.first()), Journal::Text(rates.last()));
        }
        EXPECT_EQ(text, QString::fromLatin1(c.rates));
        EXPECT_EQ(log.Contains(QStringLiteral("left out")), c.logged);
    }
    EXPECT_TRUE(mControl->GetAvailableSamplingRates(nullptr, true, true).isEmpty());
}

// Stepping through the active page's allowed common rates (all 60 with no sensor on).
TEST_F(HardwareTest, TheCommonRateStepsThroughTheActivePagesAllowedRates)
{
    SamplingRate rate(1.0, UnitCode::Hertz);
    EXPECT_EQ(mControl->GetNextFasterCommonRate(rate), kEcItemDoesNotExist);
    EXPECT_EQ(mControl->GetNextSlowerCommonRate(rate), kEcItemDoesNotExist);
    mControl->CreateSettings(1, false);
    mControl->SetActiveSettings(1);
    ASSERT_EQ(mControl->GetActiveSettings()->GetAllowedCommonRates().size(), 60);
    struct Case
    {
        SamplingRate from;
        bool faster;
        int32_t result;
        const char* to;
    };
    for (const Case& c :
         std::vector<Case>{{SamplingRate(1.0, UnitCode::Hertz), true, kEcOk, "0.5"},
                           {SamplingRate(1.0, UnitCode::Hertz), false, kEcOk, "2"},
                           {SamplingRate(3.0, UnitCode::Hertz), true, kEcOk, "0.2"},
                           {SamplingRate(1.0, UnitCode::GigaHertz), true, kEcIgnored, "1e-09"},
                           {SamplingRate(24.0, UnitCode::Hours), false, kEcOk, "86400"}}) {
        SCOPED_TRACE(Journal::Text(c.from).toStdString());
        rate = c.from;
        EXPECT_EQ(c.faster ? mControl->GetNextFasterCommonRate(rate)
                           : mControl->GetNextSlowerCommonRate(rate),
                  c.result);
        EXPECT_EQ(Journal::Text(rate), QString::fromLatin1(c.to));
    }
}

// Typed-in data that answers as a sensor measurement, so that its runs count as recorded data.
class SensorData : public ZUserEnteredDataMeasurement
{
public:
    SensorData() : ZUserEnteredDataMeasurement(QUuid::createUuid(), kNumberStorage, 2, true, true) {}
    int32_t GetDataSourceType() const override { return DataMeasSourceType::SensorMeasurement; }
};

// Runs whose data went with a sensor are released when it leaves and come back when it returns: once per
// departure, with or without a record of it.
TEST_F(HardwareTest, RunsLeaveWithTheirSensorsDataAndComeBackWithIt)
{
    ZNumberedObjectID::ClearAll();
    Namespaces::ZNamespaceFactory::GetInstance()->SetNameFormat(NamespaceKind::Run, QStringLiteral("Run %1"),
                                                                true);
    auto* data = new SensorData;
    mRepository->AddDataSource(data);
    for (int i = 0; i < 2; ++i) {
        const int32_t number = mControl->CreateRun();
        data->BeginRecordingWithoutStream(
            mControl->GetRunRowUuid(ZNumberedObjectID(NamespaceKind::Run, number)), 1, number, 0);
        data->EndRecordingWithoutLimit();
    }
    mJournal.Take();
    Halyx::SensorEventArgs first(&mSensors[0]);
    Halyx::SensorEventArgs second(&mSensors[1]);

    mRepository->DeleteSource(data->GetEUID(), true);
    mRoot.SensorRemoved.Raise(mRoot, first);
    EXPECT_EQ(mJournal.TakeSorted(), QStringLiteral("run removed 1|run removed 2"));
    // An empty run made meanwhile is not released by the same departure told twice, but by another's.
    const int32_t empty = mControl->CreateRun();
    mJournal.Take();
    mRoot.SensorRemoved.Raise(mRoot, first);
    EXPECT_EQ(mJournal.Take(), QString());
    mRoot.SensorRemoved.Raise(mRoot, second);
    EXPECT_EQ(mJournal.Take(), QStringLiteral("run removed %1").arg(empty));

    // Back with its data: the runs the departure released return; the empty one has nothing to return with.
    ASSERT_TRUE(mRepository->UndeleteDataSource(data->GetEUID()));
    mRoot.SensorReattached.Raise(mRoot, first);
    EXPECT_EQ(mJournal.TakeSorted(), QStringLiteral("run restored 1|run restored 2"));
    EXPECT_EQ(mControl->GetRunNumbers(), (QList<int32_t>{1, 2}));

    // A sensor unplugged while idle releases runs without keeping a record; a sensor that returns without
    // one still brings back every run whose data is there again.
    mRepository->DeleteSource(data->GetEUID(), true);
    mRoot.SensorDisconnected.Raise(mRoot, first);
    EXPECT_EQ(mJournal.TakeSorted(), QStringLiteral("run removed 1|run removed 2"));
    ASSERT_TRUE(mRepository->UndeleteDataSource(data->GetEUID()));
    mRoot.SensorReattached.Raise(mRoot, second);
    EXPECT_EQ(mJournal.TakeSorted(), QStringLiteral("run restored 1|run restored 2"));
    ZNumberedObjectID::ClearAll();
}

struct RateCase
{
    const char* name;
    int32_t mode;
    SamplingRate rate;
    bool apply;
    std::function<void(HardwareTest&)> prepare;
    int32_t result;
    const char* journal;
    const char* periods;
};

// The common rate on every connected sensor, announced around each; refused while sampling counts or
// replaying, vetoed per sensor, asked again from inside its own events, or refused by a sensor.
TEST_F(HardwareTest, ACommonRateReachesEverySensorThatAcceptsIt)
{
    const auto nothing = [](HardwareTest&) {};
    const std::vector<RateCase> cases = {
        {"applied while idle", kModeIdle, SamplingRate(4.0, UnitCode::Hertz), true, nothing, kEcOk,
         "changing s0 undefined 0.25|changed s0 0.1 0.25|changing s1 undefined 0.25|changed s1 0.25 0.25",
         "0.25 0.25"},
        {"applied while monitoring", kModeMonitoring, SamplingRate(0.5, UnitCode::Seconds), true, nothing,
         kEcOk, "changing s0 undefined 0.5|changed s0 0.1 0.5|changing s1 undefined 0.5|changed s1 0.5 0.5",
         "0.5 0.5"},
        {"announced only", kModeIdle, SamplingRate(2.0, UnitCode::Seconds), false, nothing, kEcOk,
         "changing s0 undefined 2|changed s0 0.1 2|changing s1 undefined 2|changed s1 0.1 2", "0.1 0.1"},
        {"while recording", kModeRecording, SamplingRate(2.0, UnitCode::Seconds), true, nothing, kEcIgnored,
         "", "0.1 0.1"},
        {"while waiting", kModeWaiting, SamplingRate(2.0, UnitCode::Seconds), true, nothing, kEcIgnored, "",
         "0.1 0.1"},
        {"while replaying", kModePlayback, SamplingRate(2.0, UnitCode::Seconds), true, nothing, kEcIgnored,
         "", "0.1 0.1"},
        {"first sensor vetoed", kModeIdle, SamplingRate(2.0, UnitCode::Seconds), true,
         [](HardwareTest& t) { t.mJournal.mVetoed = {t.mSensors[0].mEUID}; }, kEcOk,
         "changing s0 undefined 2|changing s1 undefined 2|changed s1 0.1 2", "0.1 2"},
        {"a sensor runs at its own grain", kModeIdle, SamplingRate(3.0, UnitCode::Hertz), true,
         [](HardwareTest& t) { t.mSensors[1].mRoundTo = 0.5; }, kEcOk,
         "changing s0 undefined 0.333333|changed s0 0.1 0.333333|changing s1 undefined 0.333333|changed s1 "
         "0.333333 0.5",
         "0.333333 0.5"},
        {"a sensor refuses", kModeIdle, SamplingRate(2.0, UnitCode::Seconds), true,
         [](HardwareTest& t) { t.mSensors[0].mAccepts = false; }, kEcOk,
         "changing s0 undefined 2|changed s0 0.1 0.1|changing s1 undefined 2|changed s1 0.1 2", "0.1 2"},
        {"asked again from inside", kModeIdle, SamplingRate(2.0, UnitCode::Seconds), true,
         [](HardwareTest& t) {
             t.mJournal.mNested = [&t] {
                 return t.mControl->ApplySensorSamplingRate(
                     &t.mSensors[1], SamplingRate(9.0, UnitCode::Seconds), true, nullptr);
             };
         },
         kEcOk,
         "changing s0 undefined 2|nested 2|changed s0 0.1 2|changing s1 undefined 2|nested 2|changed s1 2 2",
         "2 2"},
        {"a rate of zero hertz", kModeIdle, SamplingRate(0.0, UnitCode::Hertz), true, nothing,
         kEcInvalidParameterValue, "", "0.1 0.1"},
        {"a negative period", kModeIdle, SamplingRate(-1.0, UnitCode::Seconds), true, nothing,
         kEcInvalidParameterValue, "", "0.1 0.1"},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        mControl->Stop();
        for (RateSensor& sensor : mSensors) {
            sensor.mSamplePeriod = 0.1;
            sensor.mAccepts = true;
            sensor.mRoundTo = 0.0;
        }
        mJournal.mVetoed.clear();
        mJournal.mNested = nullptr;
        Reach(c.mode);
        c.prepare(*this);
        EXPECT_EQ(mControl->SetCommonSamplingRate(c.rate, c.apply), c.result);
        mJournal.mNested = nullptr;
        EXPECT_EQ(mJournal.Take(), QString::fromLatin1(c.journal));
        EXPECT_EQ(Periods(), QString::fromLatin1(c.periods));
    }
    // The guard is free again after every case.
    mControl->Stop();
    mJournal.Take();
    EXPECT_EQ(
        mControl->ApplySensorSamplingRate(&mSensors[0], SamplingRate(1.0, UnitCode::Seconds), true, nullptr),
        kEcOk);
}

// One sensor's rate, named by its measurement's data source in the repository.
TEST_F(HardwareTest, ASensorRateIsSetThroughItsDataSource)
{
    mRoot.Announce(mSensors[1]);
    const QUuid source = mSensors[1].At(0).mEUID;
    ASSERT_NE(mRepository->GetSensorMeasurement(source), nullptr);
    mJournal.Take();

    EXPECT_EQ(mControl->SetSensorSamplingRate(source, SamplingRate(5.0, UnitCode::Hertz), true), kEcOk);
    EXPECT_EQ(Periods(), QStringLiteral("0.1 0.2"));
    EXPECT_EQ(mJournal.Take(), QStringLiteral("changing s1 undefined 0.2|changed s1 0.1 0.2"));
    EXPECT_EQ(Journal::Text(mControl->GetSensorSamplingRate(source)), QStringLiteral("0.2"));
    SamplingRate last;
    mSensors[1].mSamplePeriod = 0.3; // the hardware moved it since: the sensor's own period is the answer
    EXPECT_EQ(mControl->GetLastAppliedRate(last), kEcOk);
    EXPECT_EQ(Journal::Text(last), QStringLiteral("0.3"));

    mJournal.mVetoed = {mSensors[1].mEUID};
    EXPECT_EQ(mControl->SetSensorSamplingRate(source, SamplingRate(1.0, UnitCode::Hertz), true),
              kEcHardwareError);
    EXPECT_EQ(mControl->SetSensorSamplingRate(QUuid::createUuid(), SamplingRate(1.0, UnitCode::Hertz), true),
              kEcNotSupported);
    const SamplingRate unknown = mControl->GetSensorSamplingRate(QUuid::createUuid());
    EXPECT_EQ(unknown.GetUnitType(), UnitCode::Hertz);
    EXPECT_EQ(unknown.GetValue().GetValue(), DBL_MAX);
    Reach(kModeRecording);
    EXPECT_EQ(mControl->SetSensorSamplingRate(source, SamplingRate(1.0, UnitCode::Hertz), true),
              kEcNotSupported);
    EXPECT_EQ(mJournal.Take(), QString());

    // After a common rate the last applied rate is the one kept, not a sensor's.
    mControl->Stop();
    mJournal.mVetoed.clear();
    EXPECT_EQ(mControl->SetCommonSamplingRate(SamplingRate(0.5, UnitCode::Seconds), true), kEcOk);
    mSensors[1].mSamplePeriod = 0.7;
    EXPECT_EQ(mControl->GetLastAppliedRate(last), kEcOk);
    EXPECT_EQ(Journal::Text(last), QStringLiteral("0.5"));
}

// The fastest period in use, leaving out sensors that report no usable period.
TEST_F(HardwareTest, TheCommonRateInUseLeavesOutSensorsWithoutAUsablePeriod)
{
    struct Case
    {
        double first;
        double second;
        const char* common;
        bool logged;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case>{{0.2, 0.05, "0.05", false},
                                           {0.2, 0.0, "0.2", true},
                                           {-1.0, 0.5, "0.5", true},
                                           {nan, 0.5, "0.5", true},
                                           {inf, 0.0, "1.79769e+308", true}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.first).arg(c.second).toStdString());
        mSensors[0].mSamplePeriod = c.first;
        mSensors[1].mSamplePeriod = c.second;
        LogCapture log;
        EXPECT_EQ(Journal::Text(mControl->GetCommonSamplingRate()), QString::fromLatin1(c.common));
        EXPECT_EQ(log.Contains(QStringLiteral("reports the period")), c.logged);
    }
    mRoot.mConnected.clear();
    const SamplingRate none = mControl->GetCommonSamplingRate();
    EXPECT_EQ(none.GetUnitType(), UnitCode::Seconds);
    EXPECT_EQ(none.GetValue().GetValue(), DBL_MAX);
}

TEST_F(HardwareTest, ASensorPeriodAdoptedComesBackInTheRatesUnit)
{
    mSensors[0].mRoundTo = 0.25;
    SamplingRate rate(3.0, UnitCode::Hertz);
    EXPECT_EQ(mControl->SetSensorPeriod(&mSensors[0], rate), kEcOk);
    EXPECT_EQ(rate.GetUnitType(), UnitCode::Hertz);
    EXPECT_DOUBLE_EQ(rate.GetValue().GetValue(), 2.0);
    mSensors[0].mAccepts = false;
    EXPECT_EQ(mControl->SetSensorPeriod(&mSensors[0], rate), kEcHardwareError);
    EXPECT_DOUBLE_EQ(rate.GetValue().GetValue(), 2.0);
}

// Which sensors let sampling start: attached and on, through the included list, the extra sensors and the
// custom timers of the digital interface.
TEST_F(HardwareTest, TheSensorCheckFindsAnAttachedSensorThatIsOn)
{
    FakeHardwareSensor timed;
    FakeTimer timer;
    timer.mMeasurement = &timed.At(0);
    struct Case
    {
        const char* name;
        std::function<void(HardwareTest&)> prepare;
        bool withoutExcluded;
        bool skipExtra;
        bool skipTimers;
        bool result;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"both on", [](HardwareTest&) {}, true, false, false, true, true},
        {"both off", [](HardwareTest& t) { t.SwitchOff(); }, true, false, false, false, true},
        {"on but unplugged",
         [](HardwareTest& t) {
             t.mSensors[0].mConnected = false;
             t.mSensors[1].mConnected = false;
         },
         true, false, false, false, false},
        {"only an excluded one on, left out",
         [](HardwareTest& t) {
             t.SwitchOff();
             t.mSensors[0].mTurnedOn = true;
             t.mSensors[0].mExcluded = true;
         },
         true, false, false, false, true},
        {"only an excluded one on, counted",
         [](HardwareTest& t) {
             t.SwitchOff();
             t.mSensors[0].mTurnedOn = true;
             t.mSensors[0].mExcluded = true;
         },
         false, false, false, true, true},
        {"one on, the other blocked by its interface",
         [](HardwareTest& t) {
             t.mSensors[1].mTurnedOn = false;
             t.mSensors[1].mBlocked = true;
         },
         true, false, false, false, true},
        {"an extra sensor",
         [&timed](HardwareTest& t) {
             t.SwitchOff();
             t.mRoot.mExtra = {&timed};
         },
         true, false, false, true, true},
        {"an extra sensor skipped",
         [&timed](HardwareTest& t) {
             t.SwitchOff();
             t.mRoot.mExtra = {&timed};
         },
         true, true, false, false, true},
        {"a custom timer",
         [&timer](HardwareTest& t) {
             t.SwitchOff();
             t.mRoot.mDigital.mTimers = {&timer};
         },
         true, false, false, true, true},
        {"a custom timer skipped",
         [&timer](HardwareTest& t) {
             t.SwitchOff();
             t.mRoot.mDigital.mTimers = {&timer};
         },
         true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (RateSensor& sensor : mSensors) {
            sensor.mTurnedOn = true;
            sensor.mConnected = true;
            sensor.mExcluded = false;
            sensor.mBlocked = false;
        }
        mRoot.mExtra.clear();
        mRoot.mDigital.mTimers.clear();
        c.prepare(*this);
        EXPECT_EQ(mControl->CheckSensors(c.withoutExcluded, c.skipExtra, c.skipTimers), c.result);
        EXPECT_EQ(mControl->HasUsableSensor(), c.usable);
    }
}

} // namespace ExperimentControlHardwareTest
