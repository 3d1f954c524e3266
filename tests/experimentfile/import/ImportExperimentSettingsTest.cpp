/*
 * Checks how the import's experiment settings are turned into XML and whether the experiment
 * control can read them. A test registers sensor periods, fills an ExperimentSettings record,
 * writes it under a fresh ExperimentControl element and inspects the result through the fixture's
 * lookup helpers. Sensor periods, numbered ids and fixed EUIDs live outside the record, so the
 * fixture clears them around each test, and a case that registers its own sensors clears them
 * again. The last test hands the written element to the real control, with fake sensors connected.
 */
#include "experimentfile/import/ImportExperimentSettings.h"

#include "core/namespaces/ZNumberedObjectID.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentfile/import/ImportTestSupport.h"
#include "experimentfile/import/ImportFixedElements.h"
#include "experimentfile/import/ImportHardware.h"
#include "experimentfile/import/ImportRuns.h"
#include "support/FakeRateHardware.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/XmlCanonical.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace ImportHelper;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each test starts and ends with an empty period table, run namespace and master-time EUID.
class ImportExperimentSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reset();
        NewSection();
    }
    void TearDown() override { Reset(); }
    // Static because the state it clears belongs to no fixture object. A loop that registers new
    // sensors in each pass must call it as well, or sensors of earlier cases would still be in the
    // table.
    static void Reset()
    {
        ClearSensorPeriods();
        ZNumberedObjectID::ClearAll();
        ResetFixedEUIDs();
    }
    // Replaces the whole document, so that the lookups below see the latest write alone when one
    // test writes several times.
    void NewSection()
    {
        mDocument = QDomDocument();
        mControl = mDocument.createElement(QStringLiteral("ExperimentControl"));
        mDocument.appendChild(mControl);
    }

    // Gives a null element as long as no settings have been written.
    QDomElement Collection() const
    {
        return mControl.firstChildElement(QStringLiteral("ExperimentSettingsCollection"));
    }
    QList<QDomElement> Settings() const
    {
        return ElementsNamed(Collection(), QStringLiteral("ExperimentSettings"));
    }
    // The SensorUid attributes of the first settings' sensor settings.
    QStringList SensorUids() const
    {
        QStringList uids;
        // value(0) yields a null element when there are no settings, where indexing an empty list
        // would be invalid. The child lookup on it is then null too.
        for (const QDomElement& sensor : ElementsNamed(
                 Settings().value(0).firstChildElement("SensorSettingsCollection"), "SensorSettings")) {
            uids.append(sensor.attribute("SensorUid"));
        }
        return uids;
    }

    QDomDocument mDocument;
    QDomElement mControl;
    // The records get the address of this object, so it has to outlive them. It does, as a member
    // next to records that are local to a test.
    RunParameters mRuns;
};

TEST_F(ImportExperimentSettingsTest, EverySettingsElementHoldsTheSameSettingsInOrder)
{
    // The writer turns a period into a rate: 0.5 becomes 1 / 0.5 = 2, the SamplingRate and
    // TrueSamplingRate expected at the end of this test. The common rate of 20 is already a rate
    // and is written unchanged.
    const std::vector<QUuid> sensors = AddSensorPeriods({0.5});
    ExperimentSettings settings(&mRuns, 2, true);
    settings.SetCommonSamplingRate(true, 20.0, 7936);
    settings.SetTimeStopCondition(12.5);
    WriteExperimentSettings(settings, mControl);

    EXPECT_EQ(ChildElementNames(mControl), QStringList{"ExperimentSettingsCollection"});
    EXPECT_EQ(Collection().attribute("ActiveSettingsId"), "1");
    const QList<QDomElement> all = Settings();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].attribute("SettingsId"), "1");
    EXPECT_EQ(all[1].attribute("SettingsId"), "2");
    EXPECT_EQ(ChildElementNames(all[0]),
              (QStringList{"RecordingMode", "CommonSamplingRate", "UseCommonSamplingRate", "ToolMode",
                           "StartStopConditions", "SensorSettingsCollection", "ActiveSensorSettings"}));
    // The id is the one difference allowed between the two elements. It is evened out on a deep
    // copy, so the document itself keeps its ids, and then the canonical forms must match.
    QDomElement second = all[1].cloneNode(true).toElement();
    second.setAttribute("SettingsId", "1");
    EXPECT_EQ(Canonical(all[0]), Canonical(second));

    EXPECT_EQ(all[0].firstChildElement("RecordingMode").attribute("Value"), "Continuous");
    EXPECT_EQ(all[0].firstChildElement("CommonSamplingRate").attribute("Value"), "20");
    EXPECT_EQ(all[0].firstChildElement("CommonSamplingRate").attribute("Units"), "7936");
    EXPECT_EQ(all[0].firstChildElement("UseCommonSamplingRate").attribute("Value"), "1");
    EXPECT_EQ(all[0].firstChildElement("ToolMode").attribute("Value"), "Record");
    const QDomElement conditions = all[0].firstChildElement("StartStopConditions");
    EXPECT_EQ(ChildElementNames(conditions), (QStringList{"StartCondition", "StopCondition"}));
    const QDomElement start = conditions.firstChildElement("StartCondition");
    EXPECT_EQ(start.attribute("Active"), "0");
    // Compared as ids and not as text, so the way the id is spelled in the attribute does not
    // matter.
    EXPECT_EQ(QUuid(start.attribute("DataSource")), QUuid());
    const QDomElement stop = conditions.firstChildElement("StopCondition");
    EXPECT_EQ(stop.attribute("Active"), "1");
    EXPECT_EQ(stop.attribute("Behavior"), "IsAbove");
    EXPECT_EQ(stop.attribute("Threshold"), "12.5");
    // The stop condition watches the import's master time, which the repository section writes with it.
    EXPECT_FALSE(GetMasterTimeEUID().isNull());
    EXPECT_EQ(QUuid(stop.attribute("DataSource")), GetMasterTimeEUID());
    const QDomElement sensor = all[0].firstChildElement("SensorSettingsCollection").firstChildElement();
    EXPECT_EQ(sensor.attribute("SamplingRate"), "2");
    EXPECT_EQ(sensor.attribute("Units"), "7936");
    EXPECT_EQ(sensor.attribute("TrueSamplingRate"), "2");
    EXPECT_EQ(sensor.attribute("TrueUnits"), "7936");
    EXPECT_EQ(QUuid(sensor.attribute("SensorUid")), sensors[0]);
    EXPECT_EQ(QUuid(all[0].firstChildElement("ActiveSensorSettings").attribute("SensorUid")), sensors[0]);
}

TEST_F(ImportExperimentSettingsTest, SettingsCountsBelowOneStillKeepOneSettings)
{
    // Counts below one are raised to one, so 0 and -3 both give one element, while 3 gives three.
    const struct
    {
        int32_t count;
        int written;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}};
    for (const auto& c : cases) {
        NewSection();
        ExperimentSettings settings(&mRuns, c.count, false);
        WriteExperimentSettings(settings, mControl);
        EXPECT_EQ(Settings().size(), c.written) << c.count;
    }
}

TEST_F(ImportExperimentSettingsTest, WithoutCommonRateOrSensors)
{
    ExperimentSettings settings(&mRuns, 1, false);
    // With the flag false the rate of 5 must leave no CommonSamplingRate element behind, while
    // UseCommonSamplingRate is still written, as 0.
    settings.SetCommonSamplingRate(false, 5.0, 7936);
    WriteExperimentSettings(settings, mControl);
    const QDomElement element = Settings().value(0);
    EXPECT_TRUE(element.firstChildElement("CommonSamplingRate").isNull());
    EXPECT_EQ(element.firstChildElement("UseCommonSamplingRate").attribute("Value"), "0");
    // Without sensors the collection is present but empty, and the active sensor is written as the
    // null id instead of being left out.
    EXPECT_TRUE(element.firstChildElement("SensorSettingsCollection").firstChildElement().isNull());
    EXPECT_EQ(element.firstChildElement("ActiveSensorSettings").attribute("SensorUid"), QUuid().toString());
    // No stop condition asked for: a default one, kept by the record.
    EXPECT_EQ(element.firstChildElement("StartStopConditions")
                  .firstChildElement("StopCondition")
                  .attribute("Active"),
              "0");
    // Both conditions must exist in the record after writing, although no setter was called for
    // either.
    ASSERT_NE(settings.mStopCondition, nullptr);
    ASSERT_NE(settings.mStartCondition, nullptr);
}

TEST_F(ImportExperimentSettingsTest, ATimedStopNeedsAFiniteTime)
{
    // Zero is a finite time and gives an active condition with threshold 0. NaN and both
    // infinities also show the threshold 0, so the Active attribute is what tells them apart from
    // it.
    const struct
    {
        double seconds;
        const char* active;
        const char* threshold;
    } cases[] = {{12.5, "1", "12.5"}, {0.0, "1", "0"}, {kNaN, "0", "0"}, {kInf, "0", "0"}, {-kInf, "0", "0"}};
    for (const auto& c : cases) {
        NewSection();
        // Created before the time is set, so a message from the setter is caught as well as one
        // from the writer. A new capture for each case keeps earlier messages out.
        LogCapture log;
        ExperimentSettings settings(&mRuns, 1, false);
        settings.SetTimeStopCondition(c.seconds);
        WriteExperimentSettings(settings, mControl);
        const QDomElement stop =
            Settings().value(0).firstChildElement("StartStopConditions").firstChildElement("StopCondition");
        EXPECT_EQ(stop.attribute("Active"), c.active) << c.seconds;
        EXPECT_EQ(stop.attribute("Threshold"), c.threshold) << c.seconds;
        // Checked in both directions: a finite time must not log the message and a time that is
        // not finite must.
        EXPECT_EQ(log.Contains(QStringLiteral("stop time")), !std::isfinite(c.seconds)) << c.seconds;
    }
}

TEST_F(ImportExperimentSettingsTest, RecordingModesAreWrittenByName)
{
    // The values 6 and -1 lie just outside the known modes on either side, and both must give the
    // same marker text.
    const struct
    {
        int32_t mode;
        const char* name;
    } cases[] = {{0, "None"},     {1, "Continuous"},     {2, "Manual"},          {3, "FastMonitor"},
                 {4, "PreStart"}, {5, "CreateEmptyRun"}, {6, "***Bad value***"}, {-1, "***Bad value***"}};
    for (const auto& c : cases) {
        NewSection();
        ExperimentSettings settings(&mRuns, 1, false);
        settings.mRecordingMode = c.mode;
        WriteExperimentSettings(settings, mControl);
        EXPECT_EQ(Settings().value(0).firstChildElement("RecordingMode").attribute("Value"), c.name)
            << c.mode;
    }
}

// A sensor without a usable period gets no settings (a rate of 1/0 would be written otherwise); the first
// sensor with settings is the active one.
TEST_F(ImportExperimentSettingsTest, SensorsWithoutAUsablePeriodGetNoSettings)
{
    // The denormal period is positive and finite, yet 1 / 1e-320 is beyond the largest double and
    // becomes infinite. A test of the period's sign and finiteness alone would let it through.
    const struct
    {
        const char* name;
        double period;
    } cases[] = {{"zero", 0.0}, {"NaN", kNaN}, {"infinite", kInf}, {"negative", -0.5}, {"denormal", 1e-320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        NewSection();
        // A usable sensor accompanies each bad one, which shows that just the bad one is dropped
        // and that the active sensor is then the one that remains.
        const std::vector<QUuid> sensors = AddSensorPeriods({c.period, 0.1});
        LogCapture log;
        ExperimentSettings settings(&mRuns, 2, false);
        WriteExperimentSettings(settings, mControl);
        EXPECT_EQ(SensorUids(), QStringList{sensors[1].toString()});
        EXPECT_EQ(QUuid(Settings().value(0).firstChildElement("ActiveSensorSettings").attribute("SensorUid")),
                  sensors[1]);
        // One line per sensor, not per settings element.
        EXPECT_EQ(log.Count(sensors[0].toString()), 1);
    }
}

TEST_F(ImportExperimentSettingsTest, SensorSettingsFollowTheUuidOrder)
{
    std::vector<QUuid> sensors = AddSensorPeriods({0.1, 0.2, 0.4});
    // Sorted with the comparison of QUuid itself, as the expected order is that of the ids and not
    // of registration. After this the positions no longer match the periods above, so just the ids
    // are compared.
    std::sort(sensors.begin(), sensors.end());
    ExperimentSettings settings(&mRuns, 1, false);
    WriteExperimentSettings(settings, mControl);
    EXPECT_EQ(SensorUids(),
              (QStringList{sensors[0].toString(), sensors[1].toString(), sensors[2].toString()}));
}

// The experiment control reads the written settings back: both settings, their stop condition, common rate
// and the connected sensors' rates.
TEST_F(ImportExperimentSettingsTest, TheExperimentControlReadsTheSettingsBack)
{
    LoadShippedImportDatasheets();
    ZExperimentSettings::BuildStandardRates();
    FakeRateRoot root;
    // Owns the fake sensors, while the root keeps plain pointers to them. Each sensor has its own
    // allocation, so those pointers stay valid when the vector grows.
    std::vector<std::unique_ptr<FakeRateSensor>> connected;
    const std::vector<QUuid> sensors = AddSensorPeriods({0.5, 0.0});
    for (const QUuid& euid : sensors) {
        connected.push_back(std::make_unique<FakeRateSensor>(0.001, 3600.0, 0.1));
        // The connected sensor takes the imported id, since the settings name their sensors by it.
        connected.back()->mEUID = euid;
        root.mSensors.append(connected.back().get());
    }
    ExperimentSettings settings(&mRuns, 2, false);
    settings.SetCommonSamplingRate(false, 10.0, 7936);
    const QUuid time = QUuid::createUuid();
    // An id passed here replaces the master time as the source the condition watches, and the same
    // id must come back from the reader.
    settings.SetTimeStopCondition(30.0, time);
    WriteExperimentSettings(settings, mControl);

    ZExperimentControl* control = ZExperimentControl::GetInstance();
    ASSERT_TRUE(control->Open(mControl));
    for (uint32_t id : {1u, 2u}) {
        SCOPED_TRACE(id);
        ZExperimentSettings* opened = control->GetSettings(id);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->GetId(), id);
        EXPECT_EQ(opened->GetRecordingMode(), 1);
        EXPECT_FALSE(opened->GetUseCommonRate());
        EXPECT_TRUE(opened->GetStopCondition()->IsActive());
        // The first test shows this kind of condition written as IsAbove, and 4 is the number the
        // reader gives for it.
        EXPECT_EQ(opened->GetStopCondition()->GetBehavior(), 4);
        EXPECT_EQ(opened->GetStopCondition()->GetThreshold().GetValue().GetValue(), 30.0);
        EXPECT_EQ(opened->GetStopCondition()->GetDataSourceId(), time);
        EXPECT_FALSE(opened->GetStartCondition()->IsActive());
        ZSensorSettings* rate = opened->GetSensorSettings().value(sensors[0], nullptr);
        ASSERT_NE(rate, nullptr);
        // The period 0.5 was written as the rate 2 and must come back as 0.5, which covers the
        // conversion in both directions.
        EXPECT_DOUBLE_EQ(ZExperimentSettings::PeriodOf(rate->GetSamplingRate()), 0.5);
        // This sensor is connected as well, but its period of 0 kept it out of the written
        // settings, so the reader must not have any for it.
        EXPECT_EQ(opened->GetSensorSettings().value(sensors[1], nullptr), nullptr);
        EXPECT_EQ(opened->GetActiveSensorUid(), sensors[0]);
    }
    // The control is one shared instance that the fixture's own clean-up does not touch, so the
    // opened settings have to be dropped here.
    control->Reset();
    control->Shutdown();
}

} // namespace
