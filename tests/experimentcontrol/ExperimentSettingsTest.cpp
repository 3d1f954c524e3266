/*
 * Checks how a page of experiment settings reacts to sensors, rates and runs, using a fake root
 * and fake sensors. The fixture makes page 7 and activates it, because a page that is not active
 * refuses sensor rates. A sensor goes on or off the root's list before the page is told, so that
 * the page finds the list in its new state. Most tests call the page's handlers directly; the
 * later ones raise the events of the control or the root and check that they arrive. Rates are
 * mostly compared as periods in seconds, where a faster rate is a smaller number.
 */
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "experimentcontrol/DepartingSensor.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "support/FakeRateHardware.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace ExperimentSettingsTest {

// Used as a period that means nothing. NaN equals no value, itself included, so tests check what
// the code does with it and do not compare against it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Both a period no sensor can have and the playback position reported for a run that has none
// stored.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Brings rates of different units to one scale: 20 Hz gives 0.05. Tests about the unit itself must
// look at GetUnitType.
double Seconds(const SamplingRate& rate)
{
    return ZExperimentSettings::PeriodOf(rate);
}

// Counts the events of one settings object.
struct EventCounter : ZEventHandlerHost
{
    // Subscribes on construction, so whatever the settings raised earlier is not counted. Tests
    // place it after their preparations for that reason.
    explicit EventCounter(ZExperimentSettings& settings)
    {
        settings.CommonRateChanged.AddHandler(MakeDelegate(this, &EventCounter::OnCommonRate));
        settings.SettingsChanged.AddHandler(MakeDelegate(this, &EventCounter::OnSettings));
        settings.ActiveSensorChanged.AddHandler(MakeDelegate(this, &EventCounter::OnActive));
        settings.RecordingModeChanged.AddHandler(MakeDelegate(this, &EventCounter::OnMode));
        settings.PlaybackRunChanged.AddHandler(MakeDelegate(this, &EventCounter::OnRun));
    }
    void OnCommonRate(ZExperimentSettings&, ExperimentControls::ZExperimentSettingsEventArgs&)
    {
        ++commonRate;
    }
    void OnSettings(ZExperimentSettings&, ExperimentControls::ZExperimentSettingsEventArgs&) { ++settings; }
    void OnActive(ZExperimentSettings&, ExperimentControls::ZExperimentSettingsEventArgs&) { ++active; }
    void OnMode(ZExperimentSettings&, ExperimentControls::ZExperimentSettingsRecordingModeEventArgs& args)
    {
        // Holds page id, old mode and new mode: {7, 1, 3} is page 7 going from mode 1 to mode 3.
        modes.push_back({static_cast<int>(args.mId), args.mOldMode, args.mNewMode});
    }
    void OnRun(ZExperimentSettings&, ExperimentControls::ZRunEventArgs& args)
    {
        // The first number is the event's run number, the second its other run. After run 3 is
        // removed and playback moves to run 4, the entry is {4, 3}.
        runs.push_back({args.mRunNumber, args.mOtherRun});
    }
    int commonRate = 0;
    int settings = 0;
    int active = 0;
    std::vector<std::vector<int>> modes;
    std::vector<std::vector<int>> runs;
};

// Each test gets a new control with page 7 active. The root is declared before the control so that
// it exists when GetInstance runs, and the sensors belong to the fixture, so a pointer that
// settings still hold after Leave stays good until the test ends.
class ExperimentSettingsTest : public ::testing::Test
{
protected:
    // The shipped datasheets name the sensor group whose sensors never get settings.
    static void SetUpTestSuite()
    {
        // Done once for the suite: the database is a single shared instance, and its path must be
        // set before it loads.
        SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }
    void SetUp() override
    {
        // The table comes before the page, since a page without sensors offers the whole table as
        // its allowed rates.
        ZExperimentSettings::BuildStandardRates();
        mPage = mControl->CreateSettings(7, false);
        mControl->SetActiveSettings(7);
    }
    // The control goes while the root it joined still exists; the next test makes its own.
    void TearDown() override
    {
        mControl->Reset();
        mControl->Shutdown();
    }

    // A sensor that the root lists and the page is told about.
    FakeRateSensor& Arrive(double fastest, double slowest, double defaultPeriod)
    {
        // The root's list is extended before OnSensorAdded, as the page works out its range and
        // its choice of sensor from the sensors the root lists.
        mSensors.push_back(std::make_unique<FakeRateSensor>(fastest, slowest, defaultPeriod));
        FakeRateSensor& sensor = *mSensors.back();
        mRoot.mSensors.append(&sensor);
        mPage->OnSensorAdded(&sensor);
        return sensor;
    }
    // Takes the sensor off the list first, so the page no longer counts it when it is told. The
    // object stays alive in mSensors.
    void Leave(FakeRateSensor& sensor)
    {
        mRoot.mSensors.removeAll(&sensor);
        mPage->OnSensorRemoved(&sensor);
    }
    // Null when the page has no live settings for the sensor. Parked settings of a sensor that
    // left are not found here.
    ZSensorSettings* SettingsOf(const FakeRateSensor& sensor) const
    {
        return mPage->GetSensorSettings().value(sensor.GetEUID(), nullptr);
    }

    // Must stay ahead of mControl: members are made in this order.
    FakeRateRoot mRoot;
    ZExperimentControl* mControl = ZExperimentControl::GetInstance();
    ZExperimentSettings* mPage = nullptr;
    std::vector<std::unique_ptr<FakeRateSensor>> mSensors;
};

// Looks at a page nobody has touched, then at the mode event and the start of the debug text.
TEST_F(ExperimentSettingsTest, NewSettingsStartWithTheDefaultsAndReportTheirState)
{
    EXPECT_EQ(mPage->GetId(), 7u);
    EXPECT_EQ(mPage->GetRecordingMode(), 1);
    EXPECT_EQ(mPage->GetCommonRate().GetValue().GetValue(), 20.0);
    EXPECT_EQ(mPage->GetCommonRate().GetUnitType(), 7936);
    EXPECT_FALSE(mPage->GetUseCommonRate());
    EXPECT_EQ(mPage->GetPlaybackState(), 0);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 0);
    EXPECT_TRUE(mPage->GetStartCondition()->IsStart());
    EXPECT_FALSE(mPage->GetStopCondition()->IsStart());
    EXPECT_TRUE(mPage->GetStartCondition()->IsOneShot());
    EXPECT_TRUE(mPage->IsActiveSettings());
    // No sensor limits the page yet, so all 60 table entries are allowed.
    EXPECT_EQ(mPage->GetAllowedCommonRates().size(), 60);

    EventCounter events(*mPage);
    // Setting the mode it already has raises nothing; only the change from 1 to 3 is recorded.
    mPage->SetRecordingMode(1);
    mPage->SetRecordingMode(3);
    ASSERT_EQ(events.modes.size(), 1u);
    EXPECT_EQ(events.modes[0], (std::vector<int>{7, 1, 3}));

    mPage->SetCommonRate(SamplingRate(20.0, UnitCode::Hertz));
    mPage->SetUseCommonRate(false);
    // The text spells the rate as ToText does and the mode by name, while the common-rate switch
    // is printed as 0.
    const QString text = mPage->GetDebugText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("EC::Settings ID = 7, Common SR = ") +
                                mPage->GetCommonRate().ToText() + QStringLiteral(", UseCommon = 0")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(", Recording mode = FastMonitor\n")));
}

// The default common rate is the slowest default rate of the connected sensors, a default period of
// exactly 1 s reading as 1 Hz; without a sensor that has a default period it is 20 Hz, never the fast
// limit. The control's start gives it to the shared default settings, and the first page starts there.
TEST_F(ExperimentSettingsTest, TheFirstPageStartsAtTheSlowestDefaultRateOfTheSensorsThereAtStart)
{
    // Lists the default periods of the sensors on the root with the expected rate. For {0.1, 1.0}
    // the slower is 1 s, which reads as 1 with unit 7936, hertz; 0.5 keeps unit 256, seconds.
    // Periods of 0 and NaN are passed over, so {0.0, 0.25, NaN} gives 0.25 s.
    struct Case
    {
        const char* name;
        std::vector<double> defaults;
        double value;
        UnitType unit;
    };
    const std::vector<Case> cases = {
        {"no sensor", {}, 20.0, 7936},
        {"one sensor", {0.5}, 0.5, 256},
        {"the slowest of two, 1 s as 1 Hz", {0.1, 1.0}, 1.0, 7936},
        {"a sensor without a default period", {0.0}, 20.0, 7936},
        {"only the sensors with one count", {0.0, 0.25, kNaN}, 0.25, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<FakeRateSensor>> sensors;
        // Drops the pointers to the last round's sensors, which went with that round's vector.
        mRoot.mSensors.clear();
        for (double period : c.defaults) {
            sensors.push_back(std::make_unique<FakeRateSensor>(0.001, 10.0, period));
            mRoot.mSensors.append(sensors.back().get());
        }
        const SamplingRate rate = ZExperimentSettings::GetDefaultCommonRate();
        EXPECT_EQ(rate.GetValue().GetValue(), c.value);
        EXPECT_EQ(rate.GetUnitType(), c.unit);
    }

    FakeRateSensor fast(0.001, 10.0, 0.1);
    FakeRateSensor slow(0.001, 10.0, 1.0);
    mRoot.mSensors = {&fast, &slow};
    // The default is given out in Start, so the control is made again with both sensors already
    // listed. mPage came from the control shut down here and is not used again in this test.
    mControl->Reset();
    mControl->Shutdown();
    mControl = ZExperimentControl::GetInstance();
    mControl->Start();
    ZExperimentSettings* page = mControl->CreateSettings(9, false);
    // The slower sensor's default of 1 s, read as 1 Hz.
    EXPECT_EQ(page->GetCommonRate().GetValue().GetValue(), 1.0);
    EXPECT_EQ(page->GetCommonRate().GetUnitType(), 7936);
    // The shared default settings now hold a common rate of their own, and the new page started
    // from it.
    EXPECT_TRUE(mControl->GetSettings(0)->IsCommonRateSet());
    // The two sensors are locals and end before TearDown resets the control, so the root must not
    // list them any longer.
    mRoot.mSensors.clear();
}

// Checks the table's ends and order, then the four step functions on a short list of 10, 20 and 25
// Hz.
TEST_F(ExperimentSettingsTest, TheStandardTableRunsFromADayToAGigahertzAndStepsThroughLists)
{
    const QVector<SamplingRate>& table = ZExperimentSettings::GetStandardRatesTable();
    ASSERT_EQ(table.size(), 60);
    EXPECT_DOUBLE_EQ(Seconds(table.first()), 86400.0);
    EXPECT_DOUBLE_EQ(Seconds(table.last()), 1e-9);
    // Periods must strictly fall from entry to entry: the lists run from slow to fast and hold no
    // rate twice.
    for (int i = 1; i < table.size(); ++i) {
        EXPECT_LT(Seconds(table[i]), Seconds(table[i - 1])) << i;
    }

    const QVector<SamplingRate> list{SamplingRate(10.0, UnitCode::Hertz), SamplingRate(20.0, UnitCode::Hertz),
                                     SamplingRate(25.0, UnitCode::Hertz)};
    using Step = bool (*)(const QVector<SamplingRate>&, SamplingRate&);
    // The rate goes in as hertz and is changed in place; moved is what the function returns. From
    // 22, between two entries, faster gives 25 and slower 20. A step with no entry in its
    // direction returns false and leaves the rate alone, so 50 stays 50. NextSlowerListRate
    // differs at the end of the list: from 10 it returns true and keeps 10.
    struct Case
    {
        const char* name;
        Step step;
        double hertz;
        bool moved;
        double expected;
    } cases[] = {
        {"faster from an entry", &ZExperimentSettings::StepToFasterRate, 20, true, 25},
        {"faster between entries", &ZExperimentSettings::StepToFasterRate, 22, true, 25},
        {"faster from the last", &ZExperimentSettings::StepToFasterRate, 25, false, 25},
        {"faster from below the list", &ZExperimentSettings::StepToFasterRate, 5, true, 10},
        {"faster from above the list", &ZExperimentSettings::StepToFasterRate, 50, false, 50},
        {"slower from an entry", &ZExperimentSettings::StepToSlowerRate, 20, true, 10},
        {"slower from the first", &ZExperimentSettings::StepToSlowerRate, 10, false, 10},
        {"slower from above the list", &ZExperimentSettings::StepToSlowerRate, 50, true, 25},
        {"slower between entries", &ZExperimentSettings::StepToSlowerRate, 22, true, 20},
        {"next faster", &ZExperimentSettings::NextFasterListRate, 10, true, 20},
        {"next slower of the first keeps it", &ZExperimentSettings::NextSlowerListRate, 10, true, 10},
    };
    for (const Case& c : cases) {
        SamplingRate rate(c.hertz, UnitCode::Hertz);
        EXPECT_EQ(c.step(list, rate), c.moved) << c.name;
        // Compared with a tolerance, since ToHertz may round.
        EXPECT_NEAR(rate.ToHertz().GetValue().GetValue(), c.expected, 1e-9) << c.name;
    }
}

// The common range is the overlap of the sensors that are on: the slowest of their fastest rates
// to the fastest of their slowest rates.
TEST_F(ExperimentSettingsTest, TheRateRangeFollowsTheSensorsThatAreOn)
{
    FakeRateSensor& first = Arrive(0.001, 10.0, 0.1);
    EXPECT_DOUBLE_EQ(Seconds(mPage->GetFastestCommonRate()), 0.001);
    EXPECT_DOUBLE_EQ(Seconds(mPage->GetSlowestCommonRate()), 10.0);
    const QVector<SamplingRate>& allowed = mPage->GetAllowedCommonRates();
    // Of the 60 table entries, 16 lie between 10 s and 0.001 s, both ends included.
    ASSERT_EQ(allowed.size(), 16);
    EXPECT_DOUBLE_EQ(Seconds(allowed.first()), 10.0);
    EXPECT_DOUBLE_EQ(Seconds(allowed.last()), 0.001);

    // A second sensor that is switched off counts for neither end.
    FakeRateSensor& second = Arrive(0.01, 2.0, 0.1);
    // Changing the fake's flag tells nobody; the page takes notice through the UpdateCommonRate
    // call that follows.
    second.mTurnedOn = false;
    mPage->UpdateCommonRate(ZExperimentSettings::SensorUnavailable, &second);
    EXPECT_EQ(mPage->GetAllowedCommonRates().size(), 16);
    second.mTurnedOn = true;
    mPage->UpdateCommonRate(ZExperimentSettings::SensorAvailable, &second);
    // With both on, 0.001 to 10 s and 0.01 to 2 s overlap in 0.01 to 2 s.
    EXPECT_DOUBLE_EQ(Seconds(mPage->GetAllowedCommonRates().first()), 2.0);
    EXPECT_DOUBLE_EQ(Seconds(mPage->GetAllowedCommonRates().last()), 0.01);

    // The common rate is brought within the new range when a sensor goes off.
    mPage->SetCommonRate(SamplingRate(1.0, UnitCode::KiloHertz));
    // Made after SetCommonRate, so it counts the update alone. The rate of 1 kHz is 0.001 s,
    // faster than the second sensor can go, and the update brings it to 0.01 s with a single
    // event.
    EventCounter events(*mPage);
    mPage->UpdateCommonRate(ZExperimentSettings::SensorUnavailable, &first);
    EXPECT_DOUBLE_EQ(Seconds(mPage->GetCommonRate()), 0.01);
    EXPECT_EQ(events.commonRate, 1);

    Leave(second);
    Leave(first);
    mPage->UpdateCommonRate(ZExperimentSettings::SensorRemovedOrBack, &first);
    // With no sensor left, the limits are gone and the full table is back.
    EXPECT_EQ(mPage->GetAllowedCommonRates().size(), 60);
}

// Periods a device may report that mean nothing: the sensor is left out of every range, with a log line.
TEST_F(ExperimentSettingsTest, ASensorWithPeriodsThatMeanNothingIsLeftOutOfTheRateRange)
{
    // Zero, negative, NaN and infinite ends are covered, and a range the wrong way round: 20 s as
    // the fastest and 10 s as the slowest.
    struct Case
    {
        const char* name;
        double fastest;
        double slowest;
    } cases[] = {
        {"zero fastest", 0.0, 10.0},       {"negative fastest", -0.001, 10.0},
        {"NaN fastest", kNaN, 10.0},       {"infinite fastest", kInf, 10.0},
        {"NaN slowest", 0.001, kNaN},      {"negative slowest", 0.001, -1.0},
        {"infinite slowest", 0.001, kInf}, {"fastest slower than slowest", 20.0, 10.0},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the message found at the end belongs to this sensor.
        LogCapture log;
        // The good sensor gives the range to expect. If the bad one counted at all, 0.01 to 100 s
        // would change.
        FakeRateSensor& good = Arrive(0.01, 100.0, 0.1);
        FakeRateSensor& bad = Arrive(c.fastest, c.slowest, 0.1);
        mPage->UpdateCommonRate(ZExperimentSettings::SensorAvailable, &bad);
        EXPECT_DOUBLE_EQ(Seconds(mPage->GetFastestCommonRate()), 0.01) << c.name;
        EXPECT_DOUBLE_EQ(Seconds(mPage->GetSlowestCommonRate()), 100.0) << c.name;
        // 100 s itself is not in the table; the slowest entry within the limit is 60 s.
        EXPECT_DOUBLE_EQ(Seconds(mPage->GetAllowedCommonRates().first()), 60.0) << c.name;
        EXPECT_DOUBLE_EQ(Seconds(mPage->GetAllowedCommonRates().last()), 0.01) << c.name;
        ASSERT_NE(SettingsOf(bad), nullptr) << c.name;
        // The bad sensor does get settings, but with no rate to choose from.
        EXPECT_TRUE(SettingsOf(bad)->GetAvailableRates().isEmpty()) << c.name;
        EXPECT_TRUE(std::isfinite(Seconds(mPage->GetCommonRate()))) << c.name;
        EXPECT_TRUE(log.Contains(QStringLiteral("left out of the rate range"))) << c.name;
        // Both leave, so the next case starts with an empty page.
        Leave(bad);
        Leave(good);
    }
}

// Follows two sensors through arriving, leaving and returning, then a timer that takes no rate,
// and ends with an empty page.
TEST_F(ExperimentSettingsTest, SensorsComingGoingAndComingBackKeepTheirSettings)
{
    EventCounter events(*mPage);
    FakeRateSensor& first = Arrive(0.001, 10.0, 1.0);
    ZSensorSettings* firstSettings = SettingsOf(first);
    ASSERT_NE(firstSettings, nullptr);
    // One sensor: its default rate becomes the common rate, and it is target and active.
    EXPECT_EQ(mPage->GetCommonRate().GetUnitType(), 7936);
    // The default period of 1 s shows up as 1 Hz.
    EXPECT_EQ(mPage->GetCommonRate().GetValue().GetValue(), 1.0);
    EXPECT_EQ(firstSettings->GetSamplingRate().GetUnitType(), 7936);
    EXPECT_FALSE(mPage->GetUseCommonRate());
    EXPECT_EQ(mPage->GetTargetSensor(), first.GetEUID());
    EXPECT_EQ(mPage->GetActiveSensorUid(), first.GetEUID());
    EXPECT_EQ(mPage->GetActiveSensor(), &first);

    // A second one starts at the slower of the active rate and its own fastest rate.
    FakeRateSensor& second = Arrive(2.0, 100.0, 0.5);
    ASSERT_NE(SettingsOf(second), nullptr);
    EXPECT_DOUBLE_EQ(Seconds(SettingsOf(second)->GetSamplingRate()), 2.0);
    EXPECT_EQ(events.settings, 2);

    // Leaving parks the settings; coming back brings the same object, unlinked.
    ZSensorSettings* secondSettings = SettingsOf(second);
    // 5 s is neither a default nor a limit, so finding it again after the return shows that the
    // settings were kept and not made anew.
    secondSettings->SetSamplingRate(SamplingRate(5.0, UnitCode::Seconds));
    Leave(second);
    EXPECT_EQ(SettingsOf(second), nullptr);
    EXPECT_EQ(mPage->GetParkedSensorSettings().value(second.GetEUID()), secondSettings);
    EXPECT_EQ(mPage->GetActiveSensorUid(), first.GetEUID());
    // Done by hand, since Arrive would make another sensor and call OnSensorAdded, while this one
    // has to come back through OnSensorRestored.
    mRoot.mSensors.append(&second);
    mPage->OnSensorRestored(&second);
    EXPECT_EQ(SettingsOf(second), secondSettings);
    EXPECT_DOUBLE_EQ(Seconds(secondSettings->GetSamplingRate()), 5.0);
    EXPECT_TRUE(secondSettings->GetLinkedSettings().isEmpty());

    // A sensor that takes no rate gets no settings but still tells the page.
    const int before = events.settings;
    // Owned by the test and not by the fixture, so it is taken off the root's list again before
    // the test ends.
    auto timer = std::make_unique<FakeRateSensor>(0.001, 10.0, 0.1);
    timer->mPhotogateTimer = true;
    mRoot.mSensors.append(timer.get());
    mPage->OnSensorAdded(timer.get());
    EXPECT_EQ(SettingsOf(*timer), nullptr);
    EXPECT_EQ(events.settings, before + 1);
    mRoot.mSensors.removeAll(timer.get());

    // The last sensor leaving returns to the common rate.
    Leave(second);
    Leave(first);
    // With no sensor to follow, the page uses the common rate and has no active sensor.
    EXPECT_TRUE(mPage->GetUseCommonRate());
    EXPECT_TRUE(mPage->HasNoActiveSensor());
}

// The sensor's id puts it in the group named by the datasheets the suite loads. None of the three
// notifications may create settings or raise SettingsChanged.
TEST_F(ExperimentSettingsTest, SensorsOfTheGroupWithoutSettingsChangeNothing)
{
    FakeRateSensor& ordinary = Arrive(0.01, 10.0, 0.1);
    EventCounter events(*mPage);
    mSensors.push_back(std::make_unique<FakeRateSensor>(0.001, 100.0, 0.1));
    FakeRateSensor& special = *mSensors.back();
    // Set before the page hears of the sensor, because the id decides how it is treated.
    special.mSensorID = 21000;
    mRoot.mSensors.append(&special);
    mPage->OnSensorAdded(&special);
    mPage->OnSensorRemoved(&special);
    mPage->OnSensorRestored(&special);
    EXPECT_EQ(SettingsOf(special), nullptr);
    EXPECT_EQ(events.settings, 0);
    EXPECT_EQ(mPage->GetSensorSettings().size(), 1);

    // While on it counts for the slowest common rate only.
    special.mSlowest = 5.0;
    special.mFastest = special.mBurstFastest = 0.1;
    EXPECT_DOUBLE_EQ(Seconds(mPage->GetSlowestCommonRate()), 5.0);
    EXPECT_DOUBLE_EQ(Seconds(mPage->GetFastestCommonRate()), Seconds(SamplingRate(ordinary.mFastest, 256)));
}

// Each step switches one sensor and checks who is target and who is active. The fake's flag has to
// change before the page is told, because the page looks for a sensor that is on.
TEST_F(ExperimentSettingsTest, SwitchingSensorsOnAndOffMovesTheTargetAndTheActiveSensor)
{
    FakeRateSensor& first = Arrive(0.001, 10.0, 0.1);
    FakeRateSensor& second = Arrive(0.001, 10.0, 0.1);
    FakeRateSensor& third = Arrive(0.001, 10.0, 0.1);
    // Possible with three sensors; with a single one the page refuses. Using the common rate
    // leaves the page without a target.
    mPage->SetUseCommonRate(true);
    EXPECT_TRUE(mPage->GetUseCommonRate());
    EXPECT_TRUE(mPage->GetTargetSensor().isNull());

    // With no target, a sensor switched on becomes the target.
    mPage->OnSensorAvailabilityChanged(&second, true);
    EXPECT_EQ(mPage->GetTargetSensor(), second.GetEUID());

    // The target switched off: the last sensor that is on becomes target and active.
    second.mTurnedOn = false;
    // First and third are still on; third is the later of the two and is chosen.
    mPage->OnSensorAvailabilityChanged(&second, false);
    EXPECT_EQ(mPage->GetTargetSensor(), third.GetEUID());
    EXPECT_EQ(mPage->GetActiveSensorUid(), third.GetEUID());

    // With the control choosing the sensor and one sensor left on, the page follows that sensor.
    mControl->SetAutoSelectSensor(true);
    third.mTurnedOn = false;
    // Only first is left on, so the page gives up the common rate and takes that sensor as target
    // and active.
    mPage->OnSensorAvailabilityChanged(&third, false);
    EXPECT_FALSE(mPage->GetUseCommonRate());
    EXPECT_EQ(mPage->GetTargetSensor(), first.GetEUID());
    EXPECT_EQ(mPage->GetActiveSensorUid(), first.GetEUID());
    mControl->SetAutoSelectSensor(false);
}

// The links run both ways, so a rate handed from one to the other must not be handed back again.
TEST_F(ExperimentSettingsTest, LinkedSensorsShareOneRateWithoutCascading)
{
    FakeRateSensor& first = Arrive(0.001, 10.0, 0.1);
    // Not made with Arrive: the links must be set on both sensors before the page hears of the
    // second one, since that is when their settings are joined.
    mSensors.push_back(std::make_unique<FakeRateSensor>(0.001, 10.0, 0.5));
    FakeRateSensor& second = *mSensors.back();
    first.mLinked = {&second};
    second.mLinked = {&first};
    mRoot.mSensors.append(&second);
    mPage->OnSensorAdded(&second);
    ZSensorSettings* a = SettingsOf(first);
    ZSensorSettings* b = SettingsOf(second);
    ASSERT_TRUE(a->GetLinkedSettings().contains(second.GetEUID()));
    ASSERT_TRUE(b->GetLinkedSettings().contains(first.GetEUID()));

    // 50 Hz is a period of 0.02 s, and the linked settings take it without a call of their own.
    b->SetSamplingRate(SamplingRate(50.0, UnitCode::Hertz));
    EXPECT_DOUBLE_EQ(Seconds(a->GetSamplingRate()), 0.02);

    // A switched-off sensor does not hand its rate on.
    second.mTurnedOn = false;
    // 10 Hz would be 0.1 s, so the 0.02 s still found on the other side shows that nothing was
    // passed on.
    b->SetSamplingRate(SamplingRate(10.0, UnitCode::Hertz));
    EXPECT_DOUBLE_EQ(Seconds(a->GetSamplingRate()), 0.02);
    second.mTurnedOn = true;

    // Leaving takes the links on both sides away.
    Leave(second);
    // The settings that stay must drop their link to those that were parked.
    EXPECT_TRUE(a->GetLinkedSettings().isEmpty());
}

// Covers three kinds of refusal: requests that do not fit the sensors present, rates without a
// usable period, and rates for a page that is not active.
TEST_F(ExperimentSettingsTest, RateChangesThatTheStateForbidsAreRefused)
{
    FakeRateSensor& only = Arrive(0.001, 10.0, 0.1);
    EventCounter events(*mPage);
    // Each attempt returns true if the page accepted it. SetUseCommonRate reports nothing itself,
    // so its case reads the switch back.
    struct Case
    {
        const char* name;
        std::function<bool()> attempt;
    } cases[] = {
        {"common rate with one sensor",
         [&] {
             mPage->SetUseCommonRate(true);
             return mPage->GetUseCommonRate();
         }},
        {"a group with an unknown sensor", [&] { return mPage->SetRateGroup({QUuid::createUuid()}); }},
        {"adding a sensor already there", [&] { return mPage->AddSensorByUid(only.GetEUID()); }},
        {"removing an unknown sensor", [&] { return mPage->RemoveSensorByUid(QUuid::createUuid()); }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.attempt()) << c.name;
    }
    // None of the refused attempts may announce a change of the common rate.
    EXPECT_EQ(events.commonRate, 0);

    // A rate whose period means nothing never reaches the sensor.
    for (const SamplingRate& bad :
         {SamplingRate(0.0, UnitCode::Hertz), SamplingRate(-1.0, UnitCode::Seconds),
          SamplingRate(kNaN, UnitCode::Seconds), SamplingRate(1.0, UnitCode::None)}) {
        LogCapture log;
        // A copy, because SetSensorRate writes the rate in use back into its argument.
        SamplingRate rate(bad);
        // Put back for each bad rate, so the check after the call speaks about this rate alone.
        only.mSamplePeriod = 0.1;
        mPage->SetSensorRate(&only, rate);
        EXPECT_EQ(only.mSamplePeriod, 0.1) << bad.ToDebugString().toStdString();
        EXPECT_TRUE(log.Contains(QStringLiteral("refused"))) << bad.ToDebugString().toStdString();
    }

    // Settings of a page that is not active take no rate.
    ZExperimentSettings* other = mControl->CreateSettings(8, false);
    // The same sensor now has settings on two pages, and page 7 stays the active one.
    other->OnSensorAdded(&only);
    ZSensorSettings* otherSettings = other->GetSensorSettings().value(only.GetEUID());
    const double before = Seconds(otherSettings->GetSamplingRate());
    SamplingRate rate(1.0, UnitCode::KiloHertz);
    other->SetSensorRate(&only, rate);
    EXPECT_DOUBLE_EQ(Seconds(otherSettings->GetSamplingRate()), before);
    // The same sensor at the same time: its settings on page 8 offer no faster step, those on page
    // 7 do.
    EXPECT_FALSE(otherSettings->CanIncreaseSamplingRate());
    EXPECT_TRUE(SettingsOf(only)->CanIncreaseSamplingRate());
}

// A rate set during sampling has to stop the hardware first and start it again after. What the
// sensor made of the rate then goes into the settings and back to the caller.
TEST_F(ExperimentSettingsTest, ASensorRateSetWhileSamplingRestartsTheHardwareAndKeepsWhatItTook)
{
    FakeRateSensor& sensor = Arrive(0.001, 10.0, 0.1);
    // The fake rounds periods to steps of 0.003 s. 100 Hz is 0.01 s, which it takes as 0.012 s,
    // four steps.
    sensor.mRoundTo = 0.003;
    mRoot.mSampling = true;
    SamplingRate rate(100.0, UnitCode::Hertz);
    mPage->SetSensorRate(&sensor, rate);
    EXPECT_EQ(mRoot.mCalls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_NEAR(Seconds(rate), 0.012, 1e-12);
    EXPECT_NEAR(Seconds(SettingsOf(sensor)->GetSamplingRate()), 0.012, 1e-12);

    // Stepping goes through the page and lands on the next standard rate.
    mRoot.mSampling = false;
    // Rounding is off again, so that the step below lands on the table's own value: from 0.01 s
    // (100 Hz) to 0.005 s (200 Hz).
    sensor.mRoundTo = 0.0;
    SettingsOf(sensor)->SetSamplingRate(SamplingRate(100.0, UnitCode::Hertz));
    EXPECT_TRUE(SettingsOf(sensor)->IncreaseSamplingRate());
    EXPECT_DOUBLE_EQ(Seconds(SettingsOf(sensor)->GetSamplingRate()), 0.005);
}

// The members allow 0.01 to 10 s and 0.001 to 1 s, so the group's list runs from 1 s to 0.01 s.
TEST_F(ExperimentSettingsTest, ARateGroupTakesARateAllItsMembersCanUse)
{
    FakeRateSensor& a = Arrive(0.01, 10.0, 0.1);
    FakeRateSensor& b = Arrive(0.001, 1.0, 0.1);
    mPage->SetCommonRate(SamplingRate(1.0, UnitCode::KiloHertz));
    ASSERT_TRUE(mPage->SetRateGroup({a.GetEUID(), b.GetEUID()}));
    const QVector<SamplingRate>& rates = mPage->GetGroupRates();
    ASSERT_FALSE(rates.isEmpty());
    EXPECT_DOUBLE_EQ(Seconds(rates.first()), 1.0);
    EXPECT_DOUBLE_EQ(Seconds(rates.last()), 0.01);
    // The members are put on the middle entry of the list, at index size / 2. That leaves faster
    // entries above it, so the group's rate can still be increased.
    EXPECT_DOUBLE_EQ(Seconds(SettingsOf(a)->GetSamplingRate()), Seconds(rates[rates.size() / 2]));
    EXPECT_TRUE(mPage->CanIncreaseGroupRate());

    // One unknown uid refuses the whole group, and the two earlier members stay.
    EXPECT_FALSE(mPage->SetRateGroup({a.GetEUID(), QUuid::createUuid()}));
    EXPECT_EQ(mPage->GetRateGroup().size(), 2);
}

// Gives the source page values that differ from the defaults, so that each check can tell a copied
// value from one the new page had anyway.
TEST_F(ExperimentSettingsTest, CopiesTakeTheRecordingSettingsButNotThePlaybackState)
{
    FakeRateSensor& sensor = Arrive(0.001, 10.0, 0.1);
    mPage->SetRecordingMode(3);
    mPage->SetPlaybackState(1);
    mPage->SetStoredPlaybackPosition(4, 2.5);
    mPage->GetStartCondition()->SetActive(true);
    mPage->GetStartCondition()->SetBehavior(4);
    SettingsOf(sensor)->SetSamplingRate(SamplingRate(200.0, UnitCode::Hertz));

    ZExperimentSettings* copy = mControl->CreateSettings(9, false);
    // A position the copy had before CopyFrom; it must still be there afterwards.
    copy->SetStoredPlaybackPosition(2, 1.0);
    copy->CopyFrom(*mPage);
    EXPECT_EQ(copy->GetId(), 9u);
    EXPECT_EQ(copy->GetRecordingMode(), 3);
    EXPECT_EQ(copy->GetPlaybackState(), 0);
    EXPECT_EQ(copy->GetActiveSensorUid(), mPage->GetActiveSensorUid());
    EXPECT_TRUE(copy->GetStartCondition()->IsActive());
    EXPECT_EQ(copy->GetStartCondition()->GetBehavior(), 4);
    ZSensorSettings* copied = copy->GetSensorSettings().value(sensor.GetEUID());
    ASSERT_NE(copied, nullptr);
    // The copy owns settings of its own: another object, with page id 9 and the same rate. 200 Hz
    // is 0.005 s.
    EXPECT_NE(copied, SettingsOf(sensor));
    EXPECT_EQ(copied->GetSettingsId(), 9);
    EXPECT_DOUBLE_EQ(Seconds(copied->GetSamplingRate()), 0.005);
    // Infinity is what a run without a stored position gives, so the 2.5 of the source was not
    // taken over.
    EXPECT_EQ(copy->GetStoredPlaybackPosition(4), kInf);
    EXPECT_EQ(copy->GetStoredPlaybackPosition(2), 1.0);
}

// A copy takes the root's object of each sensor before it reads any: the source may still point at one
// that went while the uid came back as another.
TEST_F(ExperimentSettingsTest, ACopyReadsOnlyTheRootsObjectOfEachSensor)
{
    // Two sensor objects share this uid, and the uid is the key under which the settings are
    // found.
    const QUuid uid = QUuid::createUuid();
    // Kept by the fixture: the page still points at the one that went.
    auto& gone =
        static_cast<DepartingSensor&>(*mSensors.emplace_back(std::make_unique<DepartingSensor>(uid)));
    mRoot.mSensors.append(&gone);
    mPage->OnSensorAdded(&gone);
    ASSERT_NE(SettingsOf(gone), nullptr);
    // Differs from what a new sensor would start with, so the copy's 2 s must come from the
    // source's settings.
    SettingsOf(gone)->SetSamplingRate(SamplingRate(2.0, UnitCode::Seconds));
    auto& back =
        static_cast<DepartingSensor&>(*mSensors.emplace_back(std::make_unique<DepartingSensor>(uid)));
    // The root now lists the new object alone, but the page is not told that the old one left, so
    // its settings still point there.
    mRoot.mSensors = {&back};
    // From here on each read of the old object is counted, and the copy must not cause one.
    gone.Leave();

    ZExperimentSettings* copy = mControl->CreateSettings(9, false);
    copy->CopyFrom(*mPage);
    EXPECT_EQ(gone.ReadsAfterLeaving(), 0);
    const ZSensorSettings* copied = copy->GetSensorSettings().value(uid, nullptr);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetSensor(), &back);
    EXPECT_DOUBLE_EQ(Seconds(copied->GetSamplingRate()), 2.0);
    // The rates offered come from the new object, 25 table entries within its range.
    EXPECT_EQ(copied->GetAvailableRates().size(), 25);
}

// Calls the page's run handlers directly, handing over the runs that remain, so no run has to
// exist in the registry.
TEST_F(ExperimentSettingsTest, ThePlaybackRunFollowsRunsRemovedRestoredAndDeleted)
{
    EventCounter events(*mPage);
    mPage->OnCurrentRunChanged(3);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 3);
    mPage->SetPlaybackState(1);

    // Playback was on the removed run, so it moves to run 4, and run 3 goes into the history to be
    // found again if it is restored.
    mPage->OnRunRemoved(3, {1, 2, 4});
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 4);
    EXPECT_EQ(mPage->GetRunHistory(), (QList<int32_t>{3}));
    mPage->OnRunRestored(3);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 3);
    EXPECT_TRUE(mPage->GetRunHistory().isEmpty());

    mPage->OnRunRemoved(3, {1, 2, 4});
    // Deleting is final: the history forgets run 3 and playback stays on run 4.
    mPage->OnRunDeleted(3);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 4);
    EXPECT_TRUE(mPage->GetRunHistory().isEmpty());
    // Removing, restoring, removing and deleting each raise one event. The second number is the
    // run concerned, 3 throughout. The first OnCurrentRunChanged left no entry.
    EXPECT_EQ(events.runs, (std::vector<std::vector<int>>{{4, 3}, {3, 3}, {4, 3}, {4, 3}}));
}

// Each update of the common rate tells the control's listeners the range every sensor that is on allows.
TEST_F(ExperimentSettingsTest, UpdatingTheCommonRateAnnouncesTheCommonRange)
{
    // Keeps the announced limits as periods, slowest first.
    struct Ranges : ZEventHandlerHost
    {
        void On(ExperimentControls::IExperimentControl&,
                ExperimentControls::ZCommonSamplingRateRangeEventArgs& a)
        {
            seen.push_back({Seconds(a.mSlowest), Seconds(a.mFastest)});
        }
        std::vector<std::pair<double, double>> seen;
    } ranges;
    mControl->CommonRateRangeChanged.AddHandler(MakeDelegate(&ranges, &Ranges::On));
    // Switches the common rate on before a sensor is there; what this announces is cleared so that
    // only the arrival counts.
    mPage->SetUseCommonRate(true);
    ranges.seen.clear();
    Arrive(0.001, 10.0, 0.1);
    // An ASSERT, since back() on an empty vector is not allowed.
    ASSERT_FALSE(ranges.seen.empty());
    EXPECT_DOUBLE_EQ(ranges.seen.back().first, 10.0);
    EXPECT_DOUBLE_EQ(ranges.seen.back().second, 0.001);
    mControl->CommonRateRangeChanged.RemoveHandlersOf(&ranges);
}

// The pages hear the control's run events themselves; the default settings follow removals and
// restores but not the current run.
TEST_F(ExperimentSettingsTest, TheControlsRunEventsMoveThePlaybackRun)
{
    // This fixture does not clear the run numbers itself, so the test does it at both ends to have
    // runs 1 to 4.
    ZNumberedObjectID::ClearAll();
    for (int i = 0; i < 4; ++i) {
        ZNumberedObjectID::Create(QStringLiteral("Run"));
    }
    ZExperimentSettings* defaults = mControl->GetSettings(0);
    // Raises an event as the control would, with the run number alone. The pages hear it through
    // their own subscriptions, without a direct call from the test.
    auto raise = [this](auto& event, int32_t run) {
        event.Raise(*mControl, ExperimentControls::ZRunEventArgs(run, 0));
    };
    raise(mControl->CurrentRunChanged, 3);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 3);
    EXPECT_EQ(defaults->GetPlaybackRunId().GetNumber(), 0);
    // The default settings did not follow the current run, so they are put on run 3 by hand;
    // otherwise its removal would not concern them.
    defaults->SetPlaybackRunId(ZNumberedObjectID(QStringLiteral("Run"), 3), false);

    // Taken out of use before the event, so that the live runs are 1, 2 and 4 when the pages look
    // for another one.
    ZNumberedObjectID::RemoveInUse(QStringLiteral("Run"), 3);
    raise(mControl->RunRemoved, 3);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 4);
    EXPECT_EQ(mPage->GetRunHistory(), (QList<int32_t>{3}));
    EXPECT_EQ(defaults->GetPlaybackRunId().GetNumber(), 4);
    raise(mControl->RunRestored, 3);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 3);
    EXPECT_EQ(defaults->GetPlaybackRunId().GetNumber(), 3);
    raise(mControl->RunRemoved, 3);
    // Clears the history that the removal just filled, on the page and in the default settings
    // alike.
    raise(mControl->RunDeleted, 3);
    EXPECT_EQ(mPage->GetPlaybackRunId().GetNumber(), 4);
    EXPECT_TRUE(mPage->GetRunHistory().isEmpty());
    EXPECT_TRUE(defaults->GetRunHistory().isEmpty());
    ZNumberedObjectID::ClearAll();
}

// The root's own rate events reach the page's sensor settings.
TEST_F(ExperimentSettingsTest, TheRootsRateEventsReachTheSensorSettings)
{
    // The two root events work in opposite directions: after a reset the settings fit themselves
    // to the sensor's new range, and after a rate change they take the sensor's present period.
    FakeRateSensor& sensor = Arrive(0.001, 10.0, 0.1);
    SettingsOf(sensor)->SetSamplingRate(SamplingRate(1.0, UnitCode::KiloHertz));
    // The sensor now stops at 0.01 s while its settings still say 0.001 s, so the reset has to
    // bring the rate and the list of available rates to the new limit.
    sensor.mFastest = 0.01;
    sensor.mBurstFastest = 0.01;
    Halyx::SensorEventArgs args(&sensor);
    mRoot.SensorRateReset.Raise(mRoot, args);
    EXPECT_DOUBLE_EQ(Seconds(SettingsOf(sensor)->GetSamplingRate()), 0.01);
    EXPECT_DOUBLE_EQ(Seconds(SettingsOf(sensor)->GetAvailableRates().last()), 0.01);

    sensor.mSamplePeriod = 0.5;
    mRoot.SensorRateChanged.Raise(mRoot, args);
    EXPECT_DOUBLE_EQ(Seconds(SettingsOf(sensor)->GetSamplingRate()), 0.5);

    // Settings of a page that is not active ignore the period change.
    ZExperimentSettings* other = mControl->CreateSettings(8, false);
    // Both pages now hear the same event for the same sensor. Page 8 is not active, so the period
    // of 2 s leaves its settings alone.
    other->OnSensorAdded(&sensor);
    ZSensorSettings* otherSettings = other->GetSensorSettings().value(sensor.GetEUID());
    const double before = Seconds(otherSettings->GetSamplingRate());
    sensor.mSamplePeriod = 2.0;
    mRoot.SensorRateChanged.Raise(mRoot, args);
    EXPECT_DOUBLE_EQ(Seconds(otherSettings->GetSamplingRate()), before);
}

// Activating a fast-monitoring page through the control offers the sensors' burst rates.
TEST_F(ExperimentSettingsTest, ActivatingAFastMonitoringPageOffersBurstRates)
{
    FakeRateSensor& sensor = Arrive(0.001, 10.0, 0.1);
    // Far faster than the plain limit of 0.001 s, so the last available rate shows which range is
    // in force.
    sensor.mBurstFastest = 1e-5;
    ZExperimentSettings* fast = mControl->CreateSettings(8, false);
    fast->OnSensorAdded(&sensor);
    fast->SetRecordingMode(3);
    ZSensorSettings* settings = fast->GetSensorSettings().value(sensor.GetEUID());
    // The fast-monitoring mode alone changes nothing: page 8 is not active yet, so the plain limit
    // still holds.
    EXPECT_DOUBLE_EQ(Seconds(settings->GetAvailableRates().last()), 0.001);
    mControl->SetActiveSettings(8);
    EXPECT_DOUBLE_EQ(Seconds(settings->GetAvailableRates().last()), 1e-5);
    // The switch reaches the settings of page 7 too, although its own mode is still the continuous
    // one.
    EXPECT_DOUBLE_EQ(Seconds(SettingsOf(sensor)->GetAvailableRates().last()), 1e-5);

    // The sensor comes back as a new object with a narrower burst range while the fast page is active:
    // its parked settings take the new range.
    mRoot.mSensors.removeAll(&sensor);
    fast->OnSensorRemoved(&sensor);
    // A new object with the old uid, so the page finds the parked settings by uid and connects
    // them to it. Its burst limit of 1e-4 s replaces the old 1e-5 s.
    FakeRateSensor again(0.001, 10.0, 0.1);
    again.mEUID = sensor.GetEUID();
    again.mBurstFastest = 1e-4;
    mRoot.mSensors.append(&again);
    fast->OnSensorAdded(&again);
    EXPECT_EQ(fast->GetSensorSettings().value(again.GetEUID()), settings);
    EXPECT_DOUBLE_EQ(Seconds(settings->GetAvailableRates().last()), 1e-4);

    // Back on the continuous page every page offers the plain rates again, and a common-rate change
    // that leaves the fast monitoring alone keeps them.
    mControl->SetActiveSettings(7);
    EXPECT_DOUBLE_EQ(Seconds(settings->GetAvailableRates().last()), 0.001);
    // A rate of 2 Hz on page 8, still in fast mode but not active, must not bring the burst rates
    // back.
    fast->SetCommonRate(SamplingRate(2.0, UnitCode::Hertz));
    EXPECT_DOUBLE_EQ(Seconds(settings->GetAvailableRates().last()), 0.001);
    // The sensor is a local and ends before TearDown resets the control, so the root and both
    // pages have to let go of it first.
    mRoot.mSensors.removeAll(&again);
    fast->OnSensorRemoved(&again);
    mPage->OnSensorRemoved(&again);
}

} // namespace ExperimentSettingsTest
