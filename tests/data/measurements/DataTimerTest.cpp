/*
 * Checks the time axis that a data timer keeps for recordings. The axis moves by ticks, counted on
 * the injected clock mNow, or by the sample times of one sensor's stream; BeginRecording settles
 * which, and the period, from the connected sensors and the recording mode. The tests therefore
 * add and adjust their sensors first, begin a recording, drive it with TickAt or Emit and read the
 * ends of the axis. Ending the recording lets go of the stream and lifts the stop time. The last
 * tests cover saving the period and making a timer through the repository.
 */
#include "data/measurements/DataTimerFixture.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"

#include <QDomDocument>

#include <cfloat>

namespace {

// Recording modes handed to the timer. In these tests a continuous recording may follow a stream,
// fast monitoring does not, and a pre-start recording runs until a trigger turns it into a
// continuous one.
constexpr int32_t kContinuous = 1;
constexpr int32_t kPreStart = 2;
constexpr int32_t kFastMonitor = 3;

} // namespace

TEST_F(DataTimerTest, IsOneInvisibleTimeAxisThatNeverMakesDataSetsOnRequest)
{
    EXPECT_EQ(mTimer->GetDataSourceType(), DataMeasSourceType::DataTimer);
    EXPECT_EQ(mTimer->GetLongName(), QStringLiteral("!DataTimer!"));
    EXPECT_EQ(mTimer->GetMeasurementName(), QStringLiteral("!DataTimer!"));
    EXPECT_FALSE(mTimer->IsVisible());
    EXPECT_EQ(mTimer->GetDataGroup(), ZDataTimer::kDataTimerGroup);
    EXPECT_EQ(mTimer->GetUnit(), 256);
    EXPECT_EQ(mTimer->GetGenericType(), 1);
    EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.1);
    EXPECT_TRUE(mTimer->KeepsRecordingDataSet());

    // The axis exists from construction on, before a recording has begun.
    ASSERT_EQ(mTimer->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
    ZDataSet& axis = Axis();
    EXPECT_EQ(axis.GetDataGroup(), ZDataTimer::kDataTimerGroup);
    EXPECT_EQ(axis.GetDataGroupNumber(), ZDataTimer::kDataTimerGroupNumber);
    EXPECT_TRUE(axis.IsReadOnly());
    EXPECT_EQ(axis.GetIndVarType(), 1);
    EXPECT_DOUBLE_EQ(axis.GetIndependentInterval(), 0.1);

    QUuid id;
    // Requests for further data sets are swallowed, because the timer lives on this single axis.
    // Null from GetOrCreateDataSet is the normal answer here, and callers have to expect it.
    mTimer->CreateDataSet(id, QStringLiteral("x"), 3, 1);
    EXPECT_EQ(mTimer->GetOrCreateDataSet(1, 3, id), nullptr);
    EXPECT_EQ(mTimer->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);

    // A new period lays the axis onto storages of that period; an unusable one changes nothing.
    EXPECT_TRUE(mTimer->SetPeriod(0.02));
    EXPECT_DOUBLE_EQ(axis.GetIndependentInterval(), 0.02);
    // NaN needs its own case: it compares false with any number, so a check such as period <= 0
    // would let it through.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        EXPECT_FALSE(mTimer->SetPeriod(bad));
        EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.02);
    }
}

TEST_F(DataTimerTest, AFastStreamAloneMovesTheAxisToItsLastSample)
{
    FakeHardwareSensor& sensor = AddSensor(0.02);
    mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kContinuous, 0.0, false, DBL_MAX, true);

    // At 0.02 s the stream is fast enough to drive the axis by itself. The timer takes over the
    // sensor's period and leaves its ticks off, so that the axis has one source of movement.
    EXPECT_TRUE(mTimer->IsFollowingStream());
    EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.02);
    EXPECT_FALSE(mTimer->UsesTimer());
    EXPECT_FALSE(mTimer->GetTimer().IsActive());

    // The pairs hold time first, then value. The axis goes to the time of the last pair, 1.0, and
    // not to its value 2.0.
    sensor.At(0).Emit({{0.98, 1.0}, {1.0, 2.0}});
    EXPECT_DOUBLE_EQ(LastTime(), 1.0);
    ZStoredValue now;
    EXPECT_DOUBLE_EQ(mTimer->GetCurrentTime(now).GetValue(), 1.0);
    // A block without pairs is ignored.
    sensor.At(0).Emit({});
    EXPECT_DOUBLE_EQ(LastTime(), 1.0);

    mTimer->EndRecording(DBL_MAX);
    EXPECT_FALSE(mTimer->IsFollowingStream());
    // The handler has to be gone after the recording, or later blocks from the sensor would still
    // reach the timer.
    EXPECT_FALSE(sensor.At(0).NewDataEvent.HasHandlers());
}

TEST_F(DataTimerTest, ASlowStreamLeavesTheTicksRunningAndNeverCutsTheAxisBack)
{
    FakeHardwareSensor& sensor = AddSensor(0.5);
    mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kContinuous, 0.0, false, DBL_MAX, true);

    // A sensor at 0.5 s is followed but is too slow to drive the axis alone. The period is
    // therefore 0.1 s, and ticks 100 ms apart fill the time between samples.
    EXPECT_TRUE(mTimer->IsFollowingStream());
    EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.1);
    EXPECT_TRUE(mTimer->UsesTimer());
    EXPECT_EQ(mTimer->GetTimer().Interval(), 100);
    EXPECT_TRUE(mTimer->GetTimer().IsActive());

    const int64_t start = mNow;
    // 1050 ms hold ten whole steps of 0.1 s; the step just started does not count yet, so the axis
    // ends at 1.0.
    TickAt(start + 1050);
    EXPECT_NEAR(LastTime(), 1.0, 1e-9);
    // The stream is behind the axis: the axis stays, and the ticks wait for the difference.
    sensor.At(0).Emit({{0.5, 3.0}});
    EXPECT_NEAR(LastTime(), 1.0, 1e-9);
    // The sample set 0.5 s against the clock at 1050 ms. Counting on from there, 1600 ms is 1.05
    // s, whose last whole step is still 1.0, and 1700 ms is 1.15 s, which gives 1.1.
    TickAt(start + 1600);
    EXPECT_NEAR(LastTime(), 1.0, 1e-9);
    TickAt(start + 1700);
    EXPECT_NEAR(LastTime(), 1.1, 1e-9);
}

TEST_F(DataTimerTest, FollowsTheFastestSensorOutsideGroup22AndNeverAPhotogate)
{
    struct Sensor
    {
        double period;
        bool group22;
        bool photogate;
    };
    struct Case
    {
        const char* name;
        std::vector<Sensor> sensors;
        int followed; // -1: none
        double period;
    };
    // A group 22 sensor connected first gives way even to a slower one, so 0.01 wins over 0.001.
    // Connected second, it still wins by being faster, so the order of connection matters. A
    // photogate is passed over even when it is the fastest; alone, it leaves the timer without a
    // stream at 0.05 s.
    const Case cases[] = {
        {"group 22 first gives way", {{0.001, true, false}, {0.01, false, false}}, 1, 0.01},
        {"group 22 second is faster", {{0.01, false, false}, {0.001, true, false}}, 1, 0.001},
        {"faster of two", {{0.05, false, false}, {0.02, false, false}}, 1, 0.02},
        {"photogate alone", {{0.001, false, true}}, -1, 0.05},
        {"photogate faster than the other", {{0.04, false, false}, {0.001, false, true}}, 0, 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // MakeTimer empties the hardware root, so the sensors of the case before cannot be chosen
        // again.
        MakeTimer();
        std::vector<FakeHardwareSensor*> sensors;
        for (const Sensor& s : c.sensors) {
            FakeHardwareSensor& sensor = AddSensor(s.period);
            // The flags have to be set before BeginRecording, which picks the sensor.
            sensor.mInGroup22 = s.group22;
            sensor.mPhotogateTimer = s.photogate;
            sensors.push_back(&sensor);
        }
        mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kContinuous, 0.0, false, DBL_MAX, true);
        for (size_t i = 0; i < sensors.size(); ++i) {
            // Just the chosen sensor may carry a handler. With followed at -1 no index matches, so
            // a handler on any sensor fails the case.
            EXPECT_EQ(sensors[i]->At(0).NewDataEvent.HasHandlers(), static_cast<int>(i) == c.followed) << i;
        }
        EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), c.period);
        mTimer->EndRecording(DBL_MAX);
    }
}

TEST_F(DataTimerTest, SensorsThatCannotStreamAreNotFollowed)
{
    struct Case
    {
        const char* name;
        void (*spoil)(FakeHardwareSensor&);
    };
    // Each entry breaks one condition on a sensor that would otherwise be followed at 0.01 s. The
    // period of 0.05 then shows that the sensor neither feeds the axis nor sets its step.
    const Case cases[] = {
        {"disconnected", [](FakeHardwareSensor& s) { s.mConnected = false; }},
        {"switched off", [](FakeHardwareSensor& s) { s.mTurnedOn = false; }},
        {"measurement disabled", [](FakeHardwareSensor& s) { s.At(0).mEnabled = false; }},
        {"measurement unavailable", [](FakeHardwareSensor& s) { s.At(0).mAvailable = false; }},
        {"not of time data", [](FakeHardwareSensor& s) { s.At(0).mIndependentKind = 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTimer();
        FakeHardwareSensor& sensor = AddSensor(0.01);
        c.spoil(sensor);
        mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kContinuous, 0.0, false, DBL_MAX, true);
        EXPECT_FALSE(mTimer->IsFollowingStream());
        EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.05);
        EXPECT_TRUE(mTimer->UsesTimer());
        mTimer->EndRecording(DBL_MAX);
    }
}

TEST_F(DataTimerTest, FastMonitorAndHardwareIndependentRecordingsTickOnTheirOwn)
{
    for (bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "hardware independent" : "fast monitor");
        MakeTimer();
        FakeHardwareSensor& sensor = AddSensor(0.01);
        // Either setting is enough to keep the stream away: the flag in a continuous recording, or
        // fast monitoring with the flag off. The flag has to be set before BeginRecording, which
        // reads it.
        mTimer->SetHardwareIndependent(independent);
        EXPECT_EQ(mTimer->IsHardwareIndependent(), independent);
        mTimer->BeginRecording(QUuid::createUuid(), 1, 1, independent ? kContinuous : kFastMonitor, 0.0,
                               false, DBL_MAX, true);
        EXPECT_FALSE(sensor.At(0).NewDataEvent.HasHandlers());
        EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.05);
        EXPECT_EQ(mTimer->GetTimer().Interval(), 50);
        // The clock counts one interval as run at the start.
        const int64_t start = mNow;
        // 75 ms and the counted 50 ms make two whole intervals, so the axis holds 0 and 0.05. At
        // 130 ms there are three, and it ends at 0.1.
        TickAt(start + 75);
        EXPECT_NEAR(LastTime(), 0.05, 1e-9);
        TickAt(start + 130);
        EXPECT_NEAR(LastTime(), 0.1, 1e-9);
        mTimer->EndRecording(DBL_MAX);
    }
}

TEST_F(DataTimerTest, AContinuousRecordingStopsAtItsEndLimitOrOnePeriodBefore)
{
    for (bool include : {true, false}) {
        SCOPED_TRACE(include ? "stop point included" : "stop point left out");
        MakeTimer();
        mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kContinuous, 0.0, false, 10.0, true);
        EXPECT_DOUBLE_EQ(mTimer->GetStopTime(), 10.0);
        mTimer->SetIncludeStopPoint(include);
        // Twenty seconds run well past the limit of 10.0. With a period of 0.05 the axis ends at
        // 10.0, or at 9.95 when the stop point is left out, and the second tick must not move it
        // further.
        TickAt(mNow + 20000);
        EXPECT_NEAR(LastTime(), include ? 10.0 : 9.95, 1e-9);
        TickAt(mNow + 1000);
        EXPECT_NEAR(LastTime(), include ? 10.0 : 9.95, 1e-9);
        if (!include) {
            // Letting the stop point in again moves the axis onto it.
            mTimer->SetIncludeStopPoint(true);
            EXPECT_NEAR(LastTime(), 10.0, 1e-9);
        }
        mTimer->EndRecording(10.0);
        // The limit and the stop point setting go back to their defaults, so neither carries over
        // into the next recording.
        EXPECT_EQ(mTimer->GetStopTime(), DBL_MAX);
        EXPECT_TRUE(mTimer->GetIncludeStopPoint());
    }
}

TEST_F(DataTimerTest, ATriggerKeepsThePreStartWindowWithZeroAtTheTrigger)
{
    mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kPreStart, 2.0, false, DBL_MAX, true);
    EXPECT_DOUBLE_EQ(mTimer->GetPreStartTime(), 2.0);
    // Five seconds have run when the trigger comes, and the last 2.0 of them are kept. The trigger
    // becomes zero, so the span from 3.0 to 5.0 turns into -2.0 to 0.0.
    TickAt(mNow + 5000);
    mTimer->SetRecordingMode(3.0, 99.0, kContinuous, 10.0);

    EXPECT_EQ(mTimer->GetRecordingMode(), kContinuous);
    EXPECT_NEAR(FirstTime(), -2.0, 1e-9);
    EXPECT_NEAR(LastTime(), 0.0, 1e-9);
    // The start value is the first argument negated, 3.0 to -3.0, while the clock start is the
    // negated pre-start time. The 99.0 appears in none of the values checked here.
    EXPECT_DOUBLE_EQ(mTimer->GetStartValueField().GetValue(), -3.0);
    EXPECT_DOUBLE_EQ(mTimer->GetClockStart(), -2.0);
    EXPECT_DOUBLE_EQ(mTimer->GetStopTime(), 10.0);
    // From now on the clock counts from the moment of the trigger, not from BeginRecording.
    EXPECT_EQ(mTimer->GetBaseline(), mNow);

    mTimer->ResetStartValue();
    EXPECT_DOUBLE_EQ(mTimer->GetStartValueField().GetValue(), 0.0);
    mTimer->SetStartValueBefore(1.5);
    EXPECT_DOUBLE_EQ(mTimer->GetStartValueField().GetValue(), -1.5);
}

TEST_F(DataTimerTest, RecordingWithoutStreamMovesOnlyWhenTold)
{
    FakeHardwareSensor& sensor = AddSensor(0.01);
    // The sensor could be followed at 0.01 s, yet it is left alone and the period stays at 0.05.
    // Without stream and ticks, MoveClockTo has to move the axis.
    mTimer->BeginRecordingWithoutStream(QUuid::createUuid(), 1, 1, kContinuous);
    EXPECT_FALSE(sensor.At(0).NewDataEvent.HasHandlers());
    EXPECT_FALSE(mTimer->UsesTimer());
    EXPECT_FALSE(mTimer->GetTimer().IsActive());
    EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.05);
    EXPECT_EQ(mTimer->GetStopTime(), DBL_MAX);
    mTimer->MoveClockTo(ZStoredValue(2.0), false);
    EXPECT_NEAR(LastTime(), 2.0, 1e-9);
}

TEST_F(DataTimerTest, ANewRecordingDataSetFollowsTheStreamUnlessFastMonitoring)
{
    FakeHardwareSensor& sensor = AddSensor(0.02);
    mTimer->SetHardwareIndependent(true);
    // The timer's own axis is handed in again as the recording data set. Unlike BeginRecording,
    // this call goes by the mode alone, so the two calls differ in their result although the flag
    // stays on.
    mTimer->SetRecordingDataSet(Axis().GetDataSetID(), kFastMonitor);
    EXPECT_FALSE(sensor.At(0).NewDataEvent.HasHandlers());
    mTimer->EndRecording(DBL_MAX);
    // The hardware-independent flag is not asked here.
    mTimer->SetRecordingDataSet(Axis().GetDataSetID(), kContinuous);
    EXPECT_TRUE(sensor.At(0).NewDataEvent.HasHandlers());
    EXPECT_DOUBLE_EQ(mTimer->GetPreStartTime(), 0.0);
    EXPECT_EQ(mTimer->GetStopTime(), DBL_MAX);
    mTimer->EndRecording(DBL_MAX);
}

TEST_F(DataTimerTest, CurrentTimeIsTheClockStartUntilTheAxisPassesIt)
{
    ZStoredValue now;
    EXPECT_DOUBLE_EQ(mTimer->GetCurrentTime(now).GetValue(), 0.0);
    mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kPreStart, 2.0, false, DBL_MAX, true);
    mTimer->SetRecordingMode(3.0, 0.0, kContinuous, DBL_MAX);
    // The pre-start time of 2.0 puts the clock start at -2.0, so -1.0 is already past it and the
    // current time is negative.
    mTimer->MoveClockTo(ZStoredValue(-1.0), true);
    EXPECT_DOUBLE_EQ(mTimer->GetCurrentTime(now).GetValue(), -1.0);
    // Restarting empties the axis, and the current time falls back on the clock start, which is 0
    // again.
    mTimer->RestartClock();
    EXPECT_EQ(Axis().GetCount(), 0u);
    EXPECT_DOUBLE_EQ(mTimer->GetCurrentTime(now).GetValue(), 0.0);
}

TEST_F(DataTimerTest, SavesItsPeriodAndNoDataSets)
{
    // A recording with ticks comes first, so that the missing DataSet elements below mean that a
    // filled axis is not saved, rather than that there was nothing to save.
    mTimer->BeginRecording(QUuid::createUuid(), 1, 1, kFastMonitor, 0.0, false, DBL_MAX, true);
    TickAt(mNow + 500);
    mTimer->EndRecording(DBL_MAX);
    mTimer->SetPeriod(0.25);

    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataTimerMeasurement"));
    document.appendChild(element);
    ASSERT_TRUE(mTimer->Save(element));
    // This attribute marks the period as seconds. Without it the number is read as milliseconds,
    // so 100 opens as 0.1 s.
    EXPECT_EQ(element.attribute(QStringLiteral("PeriodIsDouble")), QStringLiteral("TRUE"));
    EXPECT_DOUBLE_EQ(element.attribute(QStringLiteral("Period")).toDouble(), 0.25);
    EXPECT_TRUE(element.elementsByTagName(QStringLiteral("DataSet")).isEmpty());

    struct Case
    {
        const char* name;
        QString isDouble; // empty: no attribute
        QString period;   // empty: no attribute
        double expected;
    };
    const Case cases[] = {
        {"milliseconds", QString(), QStringLiteral("100"), 0.1},
        {"seconds", QStringLiteral("TRUE"), QStringLiteral("0.25"), 0.25},
        {"missing period keeps the default", QStringLiteral("TRUE"), QString(), 0.1},
        {"zero period keeps the default", QStringLiteral("TRUE"), QStringLiteral("0"), 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZDataTimer opened(QUuid(), &mMaster);
        QDomElement in = document.createElement(QStringLiteral("DataTimerMeasurement"));
        // An attribute with empty text is not the same as a missing one, so an empty entry sets no
        // attribute at all.
        if (!c.isDouble.isEmpty()) {
            in.setAttribute(QStringLiteral("PeriodIsDouble"), c.isDouble);
        }
        if (!c.period.isEmpty()) {
            in.setAttribute(QStringLiteral("Period"), c.period);
        }
        opened.Open(in);
        EXPECT_DOUBLE_EQ(opened.GetPeriod(), c.expected);
        EXPECT_EQ(opened.GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
    }
}

TEST_F(DataTimerTest, IsRegisteredAsTheRepositorysDataTimerKind)
{
    // Other tests' repositories make no data timer.
    struct Unregister
    {
        ~Unregister()
        {
            ZDataRepository::RegisterSourceClass(DataMeasSourceType::DataTimer, SourceClassMaker{});
        }
    } unregister;
    ZDataTimer::RegisterSourceClass();
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(DataMeasSourceType::DataTimer);
    ASSERT_NE(maker, nullptr);
    ASSERT_TRUE(maker->mCreate);
    EXPECT_FALSE(maker->mLoad);
    SourceMakeArgs args;
    args.mID = QUuid::createUuid();
    args.mMaster = &mMaster;
    std::unique_ptr<ZDataSource> made(maker->mCreate(args));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetEUID(), args.mID);
    EXPECT_EQ(made->GetDataSourceType(), DataMeasSourceType::DataTimer);
    auto* timer = dynamic_cast<ZDataTimer*>(made.get());
    ASSERT_NE(timer, nullptr);
    // A void pointer keeps no type, so it must hold the address of the IDataTimer part, which can
    // differ from that of the ZDataSource. Casting it back to the interface would otherwise give a
    // wrong pointer.
    EXPECT_EQ(maker->mHandOut(made.get()), static_cast<void*>(static_cast<ZData::IDataTimer*>(timer)));

    // The master time measurement is where the replay finds the run.
    const QUuid run = mMaster.AddRun(0.0, 3.0, 0.5);
    timer->AttachReplayControl(run, nullptr);
    ZStoredValue start;
    ZStoredValue end;
    timer->GetReplayRange(start, end);
    EXPECT_NEAR(end.GetValue(), 3.0, 1e-9);
    timer->DetachReplayControl();
}
