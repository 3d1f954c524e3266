/*
 * Writes the runs of an imported experiment as run parameters and checks the XML, the run numbers
 * reserved for later recordings, and what the repository's reader makes of the result. A group
 * holds seven definitions followed by one set per run and a last set for live data, and the values
 * in a set stand in the same order as the definitions. The sample rates come from a period table
 * shared by the process, so sensors have to be added there before the runs are written. The
 * singletons used in the last test are created and destroyed by that test.
 */
#include "experimentfile/import/ImportRuns.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "experimentfile/import/ImportTestSupport.h"
#include "experimentfile/import/ImportExperimentSettings.h"
#include "experimentfile/import/ImportHardware.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace ImportHelper;

namespace {

const QString kRun = QStringLiteral("Run");

// Each test starts and ends with an empty period table and run namespace.
class ImportRunsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearSensorPeriods();
        ZNumberedObjectID::ClearAll();
        mRepository = mDocument.createElement(QStringLiteral("DataRepository"));
        mDocument.appendChild(mRepository);
    }
    void TearDown() override
    {
        ClearSensorPeriods();
        ZNumberedObjectID::ClearAll();
    }

    // Sensors of these periods in the period table; their EUIDs in uuid order.
    static std::vector<QUuid> AddSensors(const std::vector<double>& periods)
    {
        // The rates are written in uuid order, so sorting lets sensors[i] be compared with entry
        // i. The ids then no longer line up with the periods passed in.
        std::vector<QUuid> ids = AddSensorPeriods(periods);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static RunInfo Run(int32_t number, bool counted)
    {
        RunInfo run;
        run.mNumber = number;
        run.mCounted = counted;
        run.mId = QUuid::createUuid();
        run.mName = QStringLiteral("Run %1").arg(number);
        return run;
    }
    QDomElement Group() const
    {
        return mRepository.firstChildElement(QStringLiteral("RunParameters"))
            .firstChildElement(QStringLiteral("RunParameterGroup"));
    }
    QList<QDomElement> Sets() const { return ElementsNamed(Group(), QStringLiteral("RunParameterSet")); }
    // The key is the position of the value in its set: 0 recording start, 1 run number, 2 start
    // time, 3 run name, 4 sampling mode, 5 stop time, 6 sample rates. A position past the end
    // gives a null element.
    static QDomElement Value(const QDomElement& set, int key)
    {
        return ElementsNamed(set, QStringLiteral("ParameterValue")).value(key);
    }

    QDomDocument mDocument;
    QDomElement mRepository;
};

TEST_F(ImportRunsTest, CountedRunNumbersAreReservedAndTheGapsLeftFree)
{
    struct RunCase
    {
        int32_t number;
        bool counted;
    };
    // Numbers are reserved when reservation is asked for, the run is counted and its number is in
    // range. Of 0, -2, 2000000 and 2, just the 2 is taken.
    const struct
    {
        const char* name;
        std::vector<RunCase> runs;
        bool reserve;
        QList<int32_t> inUse;
    } cases[] = {
        {"1, 2 and 4", {{1, true}, {2, true}, {4, true}}, true, {1, 2, 4}},
        {"no reservation asked", {{1, true}, {2, true}}, false, {}},
        {"none counted", {{1, false}, {2, false}}, true, {}},
        {"an uncounted run's number stays free", {{1, true}, {3, false}, {5, true}}, true, {1, 5}},
        // The largest counted number, not the last listed, bounds the reservation.
        {"listed out of order", {{4, true}, {2, true}}, true, {2, 4}},
        {"numbers out of range are not reserved",
         {{0, true}, {-2, true}, {2000000, true}, {2, true}},
         true,
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The namespace is shared by the process, so the numbers of the previous case must go
        // first.
        ZNumberedObjectID::ClearAll();
        RunParameters runs;
        for (const RunCase& run : c.runs) {
            runs.AddRun(Run(run.number, run.counted));
        }
        // Constructing the settings is what reserves the numbers.
        ExperimentSettings settings(&runs, 1, c.reserve);
        EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers(kRun), c.inUse);
        // The next recording gets the number after the largest.
        if (!c.inUse.isEmpty()) {
            // Gaps stay free but are not handed out next: with 1 and 5 in use the next number is
            // 6, not 2.
            EXPECT_EQ(ZNumberedObjectID::NextNumber(kRun), c.inUse.last() + 1);
        }
    }
}

TEST_F(ImportRunsTest, FindRunCopiesTheFirstRunOfThatNumber)
{
    RunParameters runs;
    RunInfo first = Run(2, true);
    // Has the same number as the first run but its own id and name, so the checks can tell which
    // of the two was copied.
    RunInfo second = Run(2, false);
    second.mName = QStringLiteral("second");
    runs.AddRun(Run(1, true));
    runs.AddRun(first);
    runs.AddRun(second);
    RunInfo found;
    ASSERT_TRUE(runs.FindRun(2, found));
    EXPECT_EQ(found.mId, first.mId);
    EXPECT_EQ(found.mName, first.mName);
    RunInfo untouched;
    untouched.mName = QStringLiteral("kept");
    EXPECT_FALSE(runs.FindRun(3, untouched));
    // A failed search leaves the output record as it was, unlike FindSensor, which resets it.
    EXPECT_EQ(untouched.mName, "kept");
}

TEST_F(ImportRunsTest, RunParametersHoldTheDefinitionsEveryRunAndTheLiveTemplateLast)
{
    const std::vector<QUuid> sensors = AddSensors({0.5, 0.02});
    RunParameters runs;
    RunInfo timed = Run(1, true);
    // A period above 0 makes this run override the sensors' own periods. The second run leaves it
    // unset to show the other path.
    timed.mPeriod = 0.01;
    timed.mStartTime = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    timed.mStopTime = QDateTime::fromSecsSinceEpoch(1700000060, Qt::UTC);
    RunInfo own = Run(2, true);
    own.mSamplingMode = 2;
    // One hour before the epoch, to show that a negative time is written as it is and not taken
    // for an unset one.
    own.mStartTime = QDateTime::fromSecsSinceEpoch(-3600, Qt::UTC);
    runs.AddRun(timed);
    runs.AddRun(own);
    WriteRunParameters(runs, mRepository);

    const QList<QDomElement> definitions = ElementsNamed(Group(), QStringLiteral("RunParameterDefinition"));
    // The order of these ids is part of the format being checked, as the sets below are read by
    // position.
    const QUuid ids[] = {FixedIds::kRecordingStartParameterID, FixedIds::kRunNumberParameterID,
                         FixedIds::kStartTimeParameterID,      FixedIds::kRunNameParameterID,
                         FixedIds::kModeParameterID,           FixedIds::kStopTimeParameterID,
                         FixedIds::kRatesParameterID};
    const char* attributes[] = {"256", "0", "256", "0", "256", "256", "256"};
    ASSERT_EQ(definitions.size(), 7);
    for (int key = 0; key < 7; ++key) {
        EXPECT_EQ(QUuid(definitions[key].attribute("RunParameterID")), ids[key]) << key;
        EXPECT_EQ(definitions[key].attribute("RunParameterAttributes"), attributes[key]) << key;
    }
    // Skips the seven definitions; what remains is the two runs and the live set.
    EXPECT_EQ(ChildElementNames(Group()).mid(7),
              (QStringList{"RunParameterSet", "RunParameterSet", "RunParameterSet"}));

    const QList<QDomElement> sets = Sets();
    EXPECT_EQ(QUuid(sets[0].attribute("RunParameterID")), timed.mId);
    for (int key = 0; key < 7; ++key) {
        EXPECT_EQ(QUuid(Value(sets[0], key).attribute("ID")), ids[key]) << key;
    }
    EXPECT_EQ(Value(sets[0], 0).attribute("RecordingStartTime"), "1700000000");
    EXPECT_EQ(Value(sets[0], 1).attribute("RunNumber"), "1");
    // The run's one start time fills both the recording start (0) and the run start (2).
    EXPECT_EQ(Value(sets[0], 2).attribute("RunStartTime"), "1700000000");
    EXPECT_EQ(Value(sets[0], 3).attribute("RunName"), "Run 1");
    EXPECT_EQ(Value(sets[0], 4).attribute("SamplingMode"), "1");
    EXPECT_EQ(Value(sets[0], 5).attribute("RunStopTime"), "1700000060");
    EXPECT_EQ(Value(sets[1], 0).attribute("RecordingStartTime"), "-3600");
    // An unset time is 0, whatever the local time zone.
    EXPECT_EQ(Value(sets[1], 5).attribute("RunStopTime"), "0");
    EXPECT_EQ(Value(sets[1], 4).attribute("SamplingMode"), "2");

    // A run period above 0 is every sensor's; 0 leaves each its own, in uuid order.
    const double own0 = GetSensorPeriods().value(sensors[0]);
    // The periods are looked up by EUID because sorting has separated the ids from the order in
    // which 0.5 and 0.02 were given.
    const double own1 = GetSensorPeriods().value(sensors[1]);
    const struct
    {
        int set;
        double periods[2];
    } rates[] = {{0, {0.01, 0.01}}, {1, {own0, own1}}};
    for (const auto& r : rates) {
        const QList<QDomElement> entries =
            ElementsNamed(Value(sets[r.set], 6), QStringLiteral("SampleRates"));
        ASSERT_EQ(entries.size(), 2) << r.set;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(QUuid(entries[i].attribute("SensorID")), sensors[i]);
            EXPECT_EQ(entries[i].attribute("Period").toDouble(), r.periods[i]);
        }
    }

    const QDomElement live = sets[2];
    EXPECT_EQ(QUuid(live.attribute("RunParameterID")), FixedIds::kAutomaticDataSetID);
    // This is 2^32 - 2, the value that -2 has as an unsigned 32-bit number, far above the run
    // numbers used here.
    EXPECT_EQ(Value(live, 1).attribute("RunNumber"), "4294967294");
    EXPECT_EQ(Value(live, 3).attribute("RunName"), "");
    EXPECT_EQ(Value(live, 0).attribute("RecordingStartTime"), "0");
    // The live set gets no rates although the table holds two sensors.
    EXPECT_TRUE(Value(live, 6).firstChildElement().isNull());
}

TEST_F(ImportRunsTest, SamplingModeZeroTakesTheRecordsDefault)
{
    // Exactly 0 means that the run has no mode of its own. With a run mode of 0 and a default of
    // 3, 3 is written, while -1 is kept even though it is not a usual mode.
    const struct
    {
        int32_t runMode;
        int32_t defaultMode;
        const char* written;
    } cases[] = {{0, 1, "1"}, {0, 3, "3"}, {2, 3, "2"}, {-1, 1, "-1"}};
    for (const auto& c : cases) {
        // Sets reads the first group it finds, so each case needs a document of its own.
        mDocument = QDomDocument();
        mRepository = mDocument.createElement(QStringLiteral("DataRepository"));
        mDocument.appendChild(mRepository);
        RunParameters runs;
        runs.mDefaultSamplingMode = c.defaultMode;
        RunInfo run = Run(1, true);
        run.mSamplingMode = c.runMode;
        runs.AddRun(run);
        WriteRunParameters(runs, mRepository);
        EXPECT_EQ(Value(Sets()[0], 4).attribute("SamplingMode"), c.written)
            << c.runMode << " " << c.defaultMode;
    }
}

// Restores the process's time zone when it goes.
class TimeZoneScope
{
public:
    // Remembers whether TZ was set at all, since qgetenv alone does not clearly tell an unset
    // variable from an empty one.
    explicit TimeZoneScope(const char* zone) : mHad(qEnvironmentVariableIsSet("TZ")), mOld(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library takes up a changed TZ when tzset is called, hence the call here and again
        // after restoring.
        tzset();
    }
    ~TimeZoneScope()
    {
        if (mHad) {
            qputenv("TZ", mOld);
        } else {
            // Setting an empty TZ would not be the same as having none, so a variable that did not
            // exist is removed.
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    bool mHad;
    QByteArray mOld;
};

TEST_F(ImportRunsTest, UnsetTimesAreZeroInEveryTimeZone)
{
    // In these zone texts the sign counts westward: CET-1 is one hour east of UTC and EST5 five
    // hours west. If local midnight of 1 January 1970 were written for an unset time, they would
    // give -3600 and 18000 in place of 0.
    for (const char* zone : {"UTC", "CET-1", "EST5"}) {
        // Lives for one pass of the loop, so the old zone is back before the next one is set.
        TimeZoneScope scope(zone);
        mDocument = QDomDocument();
        mRepository = mDocument.createElement(QStringLiteral("DataRepository"));
        mDocument.appendChild(mRepository);
        RunParameters runs;
        runs.AddRun(Run(1, true));
        WriteRunParameters(runs, mRepository);
        const std::pair<int, const char*> times[] = {
            {0, "RecordingStartTime"}, {2, "RunStartTime"}, {5, "RunStopTime"}};
        for (const auto& [key, name] : times) {
            EXPECT_EQ(Value(Sets()[0], key).attribute(name), "0") << zone << " " << name;
        }
    }
}

TEST_F(ImportRunsTest, WithoutSensorsTheRatesAreEmpty)
{
    RunParameters runs;
    RunInfo run = Run(1, true);
    // The run has a period to impose, but the table is empty and there is no sensor to write it
    // for.
    run.mPeriod = 0.1;
    runs.AddRun(run);
    WriteRunParameters(runs, mRepository);
    for (const QDomElement& set : Sets()) {
        EXPECT_TRUE(Value(set, 6).firstChildElement().isNull());
    }
}

// The run-parameter manager reads the runs back through the repository's reader.
TEST_F(ImportRunsTest, TheRepositoryReaderGivesTheRunsToTheParameterManager)
{
    const std::vector<QUuid> sensors = AddSensors({0.25});
    RunParameters runs;
    RunInfo first = Run(1, true);
    first.mStartTime = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    RunInfo third = Run(3, true);
    // Umlauts and the XML characters &, < and > have to come back unchanged in the name.
    third.mName = QStringLiteral("Läufe & <drei>");
    third.mPeriod = 0.05;
    runs.AddRun(first);
    runs.AddRun(third);
    WriteRunParameters(runs, mRepository);

    // The manager has to exist when the repository opens the section, as the runs read there end
    // up in it.
    ZDataParameterManager::CreateInstance();
    ZDataRepository::CreateInstance();
    ASSERT_TRUE(ZDataRepository::GetInstance()->Open(mRepository));
    ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    const QVector<int32_t> numbers = manager->GetRunNumbers();
    EXPECT_TRUE(numbers.contains(1));
    EXPECT_TRUE(numbers.contains(3));
    EXPECT_EQ(manager->GetRunId(1), first.mId);
    EXPECT_EQ(manager->GetRunId(3), third.mId);
    QVariant value;
    // GetRunParameterValue returns 0 on success and puts the value in its first argument.
    ASSERT_EQ(manager->GetRunParameterValue(value, third.mId, FixedIds::kRunNameParameterID), 0);
    EXPECT_EQ(value.toString(), third.mName);
    ASSERT_EQ(manager->GetRunParameterValue(value, first.mId, FixedIds::kStartTimeParameterID), 0);
    EXPECT_EQ(value.toDateTime().toSecsSinceEpoch(), 1700000000);
    ASSERT_EQ(manager->GetRunParameterValue(value, third.mId, FixedIds::kRatesParameterID), 0);
    // The rates come back as a map from the sensor's uuid text to its period. The third run
    // imposed 0.05, while the first, without a period, has the sensor's own 0.25.
    EXPECT_EQ(value.toMap().value(sensors[0].toString()).toDouble(), 0.05);
    ASSERT_EQ(manager->GetRunParameterValue(value, first.mId, FixedIds::kRatesParameterID), 0);
    EXPECT_EQ(value.toMap().value(sensors[0].toString()).toDouble(), 0.25);

    // Destroyed in the reverse order of creation, the repository before the manager it filled.
    ZDataRepository::DestroyInstance();
    ZDataParameterManager::DestroyInstance();
}

} // namespace
