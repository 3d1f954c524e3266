#include "RepositoryFixture.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IDataTimer.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/independent/ZWavelengthMeasurement.h"
#include "data/measurements/timers/ZClockTimerMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageLimits.h"
#include "support/FakeHardware.h"

#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

namespace {

void ExpectPairs(const Pairs& actual, const Pairs& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9);
        EXPECT_DOUBLE_EQ(actual[i].second, expected[i].second);
    }
}

} // namespace

// A repository with every class the engine registers, over a hardware root with one connected sensor.
class RecordingRoundTripTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        mRoot.mSensors = {&mSensor};
        RepositoryTest::SetUp();
        StartRepository();
    }

    // The repository's data timer on the test's clock, and the sensor announced to it.
    void StartRepository()
    {
        mTimer = dynamic_cast<ZDataTimer*>(mRepository->GetDataTimer());
        ASSERT_NE(mTimer, nullptr);
        mTimer->SetClock([this] { return mNow; });
        mRoot.Announce(mSensor);
    }

    // A fresh repository over the saved storage files, to which the same sensor is announced.
    void RestartRepository()
    {
        Restart();
        ASSERT_NE(mRepository, nullptr);
        StartRepository();
    }

    ZDataMeasurement* SensorMeasurement()
    {
        return ZDataRepository::ToDataMeasurementObject(
            mRepository->GetSensorMeasurement(mSensor.At(0).mEUID));
    }
    ZDataMeasurement* MasterTime() const
    {
        return ZDataRepository::ToDataMeasurementObject(
            mRepository->GetDataSetSource(mRepository->GetMasterTimeToken().GetDataSourceID()));
    }

    // Records run 1 from two blocks of the sensor's stream; the run's id, null when none was opened.
    QUuid RecordRun()
    {
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
        const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
        mSensor.At(0).Emit(kFirstBlock);
        mNow += 200;
        mSensor.At(0).Emit(kSecondBlock);
        mRepository->EndCollection();
        return runID;
    }

    const Pairs kFirstBlock = {{0.0, 1.5}, {0.1, 2.5}, {0.2, 3.5}};
    const Pairs kSecondBlock = {{0.3, 4.5}, {0.4, 5.5}};
    // Destroyed after the repository (TearDown), so the earlier registrations come back last.
    SourceClassKeeper mKeeper;
    FakeHardwareRoot mRoot;
    FakeHardwareSensor mSensor{1};
    ZDataTimer* mTimer = nullptr;
    int64_t mNow = 500000;
};

// A run recorded from a sensor's stream keeps its values on their times, on the master time axis,
// through a save and an open into a fresh repository.
TEST_F(RecordingRoundTripTest, ARecordedRunSurvivesSavingAndOpening)
{
    ASSERT_NE(SensorMeasurement(), nullptr) << "the announced measurement got no sensor measurement";
    ASSERT_NE(MasterTime(), nullptr);

    const QUuid runID = RecordRun();
    ASSERT_FALSE(runID.isNull());
    // The data timer's axis followed the stream: it has no ticks of its own here.
    ZStoredValue now;
    EXPECT_NEAR(mTimer->GetCurrentTime(now).GetValue(), 0.4, 1e-9);
    EXPECT_FALSE(mRepository->IsCollecting());

    Pairs recorded = kFirstBlock;
    recorded.insert(recorded.end(), kSecondBlock.begin(), kSecondBlock.end());
    ZDataSet* run = SensorMeasurement()->GetDataSet(runID);
    ASSERT_NE(run, nullptr);
    ExpectPairs(PairsOf(*run), recorded);
    const ZDataSet* axis = MasterTime()->GetDataSet(runID);
    ASSERT_NE(axis, nullptr);
    const Pairs times = PairsOf(*axis);
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.front().second, 0.0, 1e-9);
    EXPECT_NEAR(times.back().second, 0.4, 1e-9);

    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Repository"));
    document.appendChild(saved);
    ASSERT_TRUE(mRepository->Save(saved));

    RestartRepository();
    ASSERT_NE(SensorMeasurement(), nullptr);
    EXPECT_EQ(SensorMeasurement()->GetDataSet(runID), nullptr) << "a fresh repository holds no run";
    ASSERT_TRUE(mRepository->Open(saved));

    EXPECT_EQ(ZDataParameterManager::GetInstance()->GetRunId(1), runID);
    ZDataSet* reopened = SensorMeasurement()->GetDataSet(runID);
    ASSERT_NE(reopened, nullptr) << document.toString().toStdString();
    ExpectPairs(PairsOf(*reopened), recorded);
    const ZDataSet* reopenedAxis = MasterTime()->GetDataSet(runID);
    ASSERT_NE(reopenedAxis, nullptr);
    EXPECT_EQ(PairsOf(*reopenedAxis), times);
}

// A file may claim a run of 2^31 - 1 values all on one time. Opening keeps the claim computed: no
// storage of the sensor or of the time axes is reserved for it, and nothing is written per value.
TEST_F(RecordingRoundTripTest, AHostileIntervalRunOpensWithoutTouchingEveryValue)
{
    const QUuid runID = RecordRun();
    ASSERT_FALSE(runID.isNull());
    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Repository"));
    document.appendChild(saved);
    ASSERT_TRUE(mRepository->Save(saved));
    const QDomNodeList segments = saved.elementsByTagName(QStringLiteral("DataSegmentElement"));
    int rewritten = 0;
    for (int i = 0; i < segments.size(); ++i) {
        const QDomElement dataSet = segments.at(i).parentNode().toElement();
        if (QUuid(dataSet.attribute(QStringLiteral("DataSetID"))) != runID) {
            continue;
        }
        for (const char* side : {"DependentStorageElement", "IndependentStorageElement"}) {
            QDomElement storage = segments.at(i).firstChildElement(QString::fromLatin1(side));
            ASSERT_FALSE(storage.isNull());
            storage.setAttribute(QStringLiteral("StorageType"), 1);
            storage.setAttribute(QStringLiteral("CacheDataCount"), QStringLiteral("2147483647"));
            storage.setAttribute(QStringLiteral("IntervalCacheStartValue"), 0);
            storage.setAttribute(QStringLiteral("IntervalCacheInterval"), 0);
        }
        ++rewritten;
    }
    ASSERT_GT(rewritten, 0);

    RestartRepository();
    mFaults->mReserveRequests.clear();
    ASSERT_TRUE(mRepository->Open(saved));

    const ZDataSet* run = SensorMeasurement()->GetDataSet(runID);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->GetFullCount(), kMaxStorageValues);
    EXPECT_EQ(run->GetSegment(0)->GetIndependentStorage()->GetStorageType(), StorageKind::Interval);
    uint64_t largest = 0;
    for (const uint64_t bytes : mFaults->mReserveRequests) {
        largest = std::max(largest, bytes);
    }
    EXPECT_LT(largest, uint64_t(1) << 20) << "a storage was reserved for the claimed count";
}

// The collection starts the data timer with the start value it is given, and switches its stop point
// off only for a real stop time, also when an armed collection is triggered.
TEST_F(RecordingRoundTripTest, TheDataTimerStartsWithTheCollectionAndStopsShortOnlyOfARealStopTime)
{
    struct Case
    {
        const char* name;
        int32_t state;
        double startTime;
        bool startFlag;
        double stopTime;
        double startValue;
        bool includesStopPoint;
    };
    const Case cases[] = {
        {"no stop time", 1, 0.0, false, DBL_MAX, 0.0, true},
        {"stop time", 1, 0.0, false, 5.0, 0.0, false},
        {"stop at zero", 1, 0.0, false, 0.0, 0.0, false},
        {"negative stop time", 1, 0.0, false, -1.0, 0.0, true},
        {"undefined stop time", 1, 0.0, false, std::nan(""), 0.0, true},
        {"pre-start window", 1, 2.0, true, 5.0, -2.0, false},
        {"start time without its flag", 1, 2.0, false, DBL_MAX, 0.0, true},
        {"not sampling", 2, 0.0, false, 5.0, 0.0, true},
        {"armed", 4, 0.0, false, 5.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), c.state, c.startTime, c.startFlag,
                                     c.stopTime);
        EXPECT_TRUE(mTimer->IsFollowingStream());
        EXPECT_DOUBLE_EQ(mTimer->GetStartValueField().GetValue(), c.startValue);
        EXPECT_EQ(mTimer->GetIncludeStopPoint(), c.includesStopPoint);
        if (c.state == 4) {
            mRepository->TriggerCollection(0.0, 0.0, false);
            EXPECT_FALSE(mTimer->GetIncludeStopPoint());
        }
        mRepository->EndCollection();
        EXPECT_FALSE(mTimer->IsFollowingStream());
        EXPECT_TRUE(mTimer->GetIncludeStopPoint());
    }
}

// Notes the times a time source reports.
class TimeSyncEvents : public ZEventHandlerHost
{
public:
    void OnTime(ZData::IDataTimeSyncAndControl&, ZData::ZDataReplayTimeUpdatedEventArgs& args)
    {
        mTimes.push_back(args.mTime.GetValue());
    }
    std::vector<double> mTimes;
};

// A collection kept by hand registers an inert time source that paces the replay with the times
// reported to the repository; closing the collection, resetting and tearing down take it away.
TEST_F(RecordingRoundTripTest, ManualCollectionMakesItsSubstituteTheReplayMaster)
{
    ZData::IDataReplayControl* control = mRepository->GetReplayControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetMasterTimeSync(), nullptr);

    mRepository->BeginManualCollection(1, 1, QStringLiteral("Run 1"), 2);
    ZData::IDataTimeSyncAndControl* substitute = control->GetMasterTimeSync();
    ASSERT_NE(substitute, nullptr);
    EXPECT_DOUBLE_EQ(substitute->GetResolution(), 0.001);
    int32_t first = 7;
    int32_t second = 7;
    EXPECT_EQ(substitute->GetFrameInfo(first, second), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
    EXPECT_EQ(substitute->GetOffsetForRun(runID), 0.0);
    EXPECT_EQ(substitute->GetDurationForRun(runID), 0.0);
    EXPECT_EQ(substitute->GetEarliestTime(), 0.0);
    EXPECT_FALSE(substitute->IsReady());
    EXPECT_FALSE(substitute->Query(1, 1));
    // The sensor measurement records without its stream, and so does the data timer.
    EXPECT_NE(SensorMeasurement()->GetDataSet(runID), nullptr);
    EXPECT_FALSE(mTimer->IsFollowingStream());

    TimeSyncEvents events;
    substitute->TimeUpdated.AddHandler(MakeDelegate(&events, &TimeSyncEvents::OnTime));
    mRepository->RaiseReplayTimeUpdated(ZStoredValue(1.25));
    EXPECT_EQ(events.mTimes, std::vector<double>{1.25});

    mRepository->EndManualCollection();
    EXPECT_EQ(control->GetMasterTimeSync(), nullptr);
    // Without the substitute the reported time reaches nobody.
    mRepository->RaiseReplayTimeUpdated(ZStoredValue(2.0));

    // A collection opened in state 0 is not collecting, yet its substitute still goes at its end.
    mRepository->BeginManualCollection(1, 2, QStringLiteral("Run 2"), 0);
    EXPECT_NE(control->GetMasterTimeSync(), nullptr);
    mRepository->EndManualCollection();
    EXPECT_EQ(control->GetMasterTimeSync(), nullptr);

    // A reset makes a new data timer that knows no substitute; the teardown finds one to take away.
    mRepository->BeginManualCollection(1, 3, QStringLiteral("Run 3"), 2);
    mRepository->Reset();
    ASSERT_NE(mRepository->GetReplayControl(), nullptr);
    EXPECT_EQ(mRepository->GetReplayControl()->GetMasterTimeSync(), nullptr);
    mRepository->BeginManualCollection(1, 1, QStringLiteral("Run 1"), 2);
    EXPECT_NE(mRepository->GetReplayControl()->GetMasterTimeSync(), nullptr);
}

// Replaying a recorded run attaches every measurement to the data timer's replay control; its time
// limits what they show, and the end of the replay pauses it and gives back the whole run.
TEST_F(RecordingRoundTripTest, ReplayRunsOnTheDataTimersReplayControl)
{
    const QUuid runID = RecordRun();
    ZDataSet* run = SensorMeasurement()->GetDataSet(runID);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->GetCount(), 5u);
    ZData::IDataReplayControl* control = mRepository->GetReplayControl();
    ASSERT_NE(control, nullptr);

    mRepository->BeginReplay(1);
    EXPECT_TRUE(control->IsInReplay());
    ZStoredValue start;
    ZStoredValue end;
    control->GetReplayRange(start, end);
    EXPECT_LT(start.GetValue(), 0.0);
    EXPECT_NEAR(end.GetValue(), 0.4, 1e-9);

    control->Seek(0.2);
    EXPECT_NEAR(control->GetReplayTime(), 0.2, 1e-9);
    EXPECT_EQ(run->GetCount(), 3u);

    control->Play();
    EXPECT_TRUE(control->IsPlaying());
    mRepository->EndReplay();
    EXPECT_FALSE(control->IsPlaying());
    EXPECT_FALSE(control->IsInReplay());
    EXPECT_EQ(run->GetCount(), 5u);
}

// A run that sensors logged themselves starts the sensor measurements of exactly those sensors, known by
// the sensor or its unique id, and is dated from the first sensor's logging start.
TEST_F(RecordingRoundTripTest, ASensorRunStartsTheMeasurementsOfTheLoggingSensors)
{
    FakeHardwareInterface logger;
    const QDateTime loggingStart(QDate(2026, 3, 1), QTime(10, 30), Qt::UTC);
    logger.mLogStartTime = loggingStart.toMSecsSinceEpoch();
    mSensor.mInterface = &logger;
    FakeHardwareSensor other(1);
    other.mEUID = QUuid::createUuid();
    mRoot.mSensors.append(&other);
    mRoot.Announce(other);
    ZDataMeasurement* otherMeasurement =
        ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(other.At(0).mEUID));
    ASSERT_NE(otherMeasurement, nullptr);
    // The same sensor as the hardware may hand it out again: another object with the same unique id.
    FakeHardwareSensor twin(0, &logger);
    twin.mEUID = mSensor.mEUID;

    struct Case
    {
        const char* name;
        Halyx::ISensor* logging;
        bool manual;
        bool ownRecords;
        bool otherRecords;
    };
    const Case cases[] = {
        {"the sensor itself", &mSensor, false, true, false},
        {"by its unique id", &twin, false, true, false},
        {"another sensor", &other, false, false, true},
        {"kept by hand", &mSensor, true, true, false},
    };
    int32_t runNumber = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manual) {
            mRepository->BeginManualSensorRun({c.logging}, runNumber, QStringLiteral("Logged"));
        } else {
            mRepository->BeginSensorRun({c.logging}, runNumber, QStringLiteral("Logged"));
        }
        ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
        const QUuid runID = parameters->GetRunId(static_cast<uint32_t>(runNumber));
        ASSERT_FALSE(runID.isNull());
        ZDataSet* own = SensorMeasurement()->GetDataSet(runID);
        EXPECT_EQ(own != nullptr, c.ownRecords);
        EXPECT_EQ(otherMeasurement->GetDataSet(runID) != nullptr, c.otherRecords);
        if (own != nullptr) {
            EXPECT_EQ(SensorMeasurement()->GetRecordingDataSet(), own);
            // Only a stream-fed run hears the sensor.
            mSensor.At(0).Emit({{0.0, 1.0}});
            EXPECT_EQ(own->GetCount(), c.manual ? 0u : 1u);
        }
        // The logging start dates the run only when the first sensor's interface reports one.
        QVariant started;
        parameters->GetRunParameterValue(started, runID, FixedIds::kStartTimeParameterID);
        EXPECT_EQ(started.toDateTime() == loggingStart, c.logging->GetInterface() == &logger);
        mRepository->EndSensorRun();
        ++runNumber;
    }
    mSensor.mInterface = nullptr;
}

// The time axes follow a sensor measurement while its hardware is there: a hidden measurement leaves
// them and comes back to them; time and date-time are told apart as independent axes.
TEST_F(RecordingRoundTripTest, TheTimeAxesFollowASensorMeasurementWhileItsHardwareIsThere)
{
    auto* time = dynamic_cast<ZIndependentMeasurement*>(MasterTime());
    auto* dateTime = dynamic_cast<ZIndependentMeasurement*>(ZDataRepository::ToDataMeasurementObject(
        mRepository->GetDataSetSource(mRepository->GetMasterDateTimeToken().GetDataSourceID())));
    ASSERT_NE(time, nullptr);
    ASSERT_NE(dateTime, nullptr);
    const QUuid id = mSensor.At(0).mEUID;
    auto follows = [id](const ZIndependentMeasurement& axis) {
        for (int i = 0; i < axis.AssociationCount(); ++i) {
            const ZData::IDataMeasurement* followed = axis.GetAssociation(i)->GetMeasurement();
            if (followed != nullptr && followed->GetEUID() == id) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(follows(*time));
    EXPECT_TRUE(follows(*dateTime));

    mRoot.Remove(mSensor.At(0), true);
    EXPECT_FALSE(follows(*time));
    EXPECT_FALSE(follows(*dateTime));
    Halyx::MeasurementEventArgs returned(&mSensor.At(0));
    mRoot.MeasurementAnnounced.Raise(mRoot, returned);
    EXPECT_TRUE(follows(*time));
    EXPECT_TRUE(follows(*dateTime));

    const ZDataToken timeToken = mRepository->GetMasterTimeToken();
    EXPECT_TRUE(mRepository->TokensMatch(timeToken, timeToken, 0x10));
    EXPECT_FALSE(mRepository->TokensMatch(timeToken, mRepository->GetMasterDateTimeToken(), 0x10));
}

// The masters come with the repository: a file may rename them, but never to an EUID that another
// source holds, nor to none.
TEST_F(RecordingRoundTripTest, AMasterKeepsItsEUIDWhenTheFileGivesATakenOneOrNone)
{
    ZData::IDataSource* dateTime =
        mRepository->GetDataSource(mRepository->GetMasterDateTimeToken().GetDataSourceID());
    ASSERT_NE(dateTime, nullptr);
    const QUuid timeID = mRepository->GetMasterTimeToken().GetDataSourceID();
    const QUuid timerID = mTimer->GetEUID();
    const QUuid renamed = QUuid::createUuid();
    QDomDocument document;
    ASSERT_TRUE(document.setContent(
        QStringLiteral("<DataRepository>"
                       "<MasterTimeMeasurement EUID=\"%1\"/>"
                       "<MasterDateTimeMeasurement LongName=\"When\"/>"
                       "<DataTimerMeasurement EUID=\"%1\" PeriodIsDouble=\"TRUE\" Period=\"0.05\"/>"
                       "<RunParameters/></DataRepository>")
            .arg(renamed.toString())));
    mRepository->Open(document.documentElement());

    EXPECT_EQ(mRepository->GetMasterTimeToken().GetDataSourceID(), renamed);
    EXPECT_NE(mRepository->GetMasterTimeToken().GetDataSourceID(), timeID);
    EXPECT_EQ(mTimer->GetEUID(), timerID);
    EXPECT_FALSE(dateTime->GetEUID().isNull());
    EXPECT_EQ(dateTime->GetLongName(), QStringLiteral("When"));
    // Every master is found as itself, and a reset deletes each once.
    EXPECT_EQ(mRepository->GetDataSource(timerID), mRepository->GetDataTimer());
    mRepository->Reset();
    EXPECT_NE(mRepository->GetDataTimer(), nullptr);
}

// A format of the sensor's own in a file that does not say who chose it (an older file) is the user's:
// the hardware's format changes leave it alone after opening. A file that says so is believed.
TEST_F(RecordingRoundTripTest, AFileWithoutFormatFlagsCountsAFormatOfItsOwnAsTheUsers)
{
    const struct Case
    {
        const char* what;
        const char* storedFlag; // null: the flags are not in the file
        bool userChanged;
    } cases[] = {
        {"older file without the flags", nullptr, true},
        {"file that says the user changed nothing", "FALSE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* sensor = dynamic_cast<ZSensorMeasurement*>(SensorMeasurement());
        ASSERT_NE(sensor, nullptr);
        ZNumberFormatter formatter = sensor->GetNumberFormatter();
        formatter.SetOutputFormatMode(ZNumberFormatter::kSignificantFigures);
        sensor->SetNumberFormatter(formatter);

        QDomDocument document;
        QDomElement saved = document.createElement(QStringLiteral("Repository"));
        document.appendChild(saved);
        ASSERT_TRUE(mRepository->Save(saved));
        const QDomNodeList sources = saved.elementsByTagName(QStringLiteral("DataSource"));
        int edited = 0;
        for (int i = 0; i < sources.size(); ++i) {
            QDomElement source = sources.at(i).toElement();
            if (QUuid(source.attribute(QStringLiteral("EUID"))) != sensor->GetEUID()) {
                continue;
            }
            for (const char* flag : {"UserChangedOutputFormatMode", "UserChangedDigitsCount"}) {
                if (c.storedFlag == nullptr) {
                    source.removeAttribute(QString::fromLatin1(flag));
                } else {
                    source.setAttribute(QString::fromLatin1(flag), QString::fromLatin1(c.storedFlag));
                }
            }
            ++edited;
        }
        ASSERT_EQ(edited, 1);

        RestartRepository();
        ASSERT_TRUE(mRepository->Open(saved));
        auto* reopened = dynamic_cast<ZSensorMeasurement*>(SensorMeasurement());
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->GetNumberFormatter().GetOutputFormatMode(),
                  ZNumberFormatter::kSignificantFigures);
        EXPECT_EQ(reopened->GetUserChangedOutputFormatMode(), c.userChanged);
        RestartRepository();
    }
}
