// The experiment control's section of the experiment XML: what a control writes reads back into a
// fresh control that writes the same text again; what a file holds that is missing, malformed or out of
// range takes the defaults; and the recording mode of a cached section.
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/xml/OutsideXml.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "support/CommaDecimalLocale.h"
#include "support/FakeRateHardware.h"
#include "support/LogCapture.h"
#include "support/XmlCanonical.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace ExperimentControlXmlTest {

// Serves as a stored playback position. Infinity has to survive the round trip, and the text "inf"
// in a file reads as it, while a "nan" position drops its entry.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Drops the unit: 10 Hz and 10 s both give 10.0 here. A test that cares about the unit has to
// compare GetUnitType as well.
double ValueOf(const ZPhysicalQuantity& rate)
{
    return rate.GetValue().GetValue();
}

// Saves into the root element of a new document and returns its text. The check on Save is an
// EXPECT because an ASSERT cannot be used in a function that returns a value; after a failed Save
// the text is still returned.
QString SectionText(ZExperimentControl& control)
{
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("ExperimentControl"));
    document.appendChild(section);
    EXPECT_TRUE(control.Save(section));
    return document.toString();
}

// Attributes in name order: the DOM writes them in no fixed order.
QString CanonicalText(const QString& text)
{
    // Both sides of a comparison go through the same parse and the same canonical form, so a
    // difference that remains is one of content and not of attribute order.
    QDomDocument document;
    EXPECT_TRUE(document.setContent(text));
    return Canonical(document.documentElement());
}

// Takes the text in as UTF-8 through ReadOutsideXml, then hands the root element to the control. A
// failed ASSERT leaves this helper but not the calling test, which goes on with a control that has
// opened nothing. What Open returns is not looked at here.
void OpenText(ZExperimentControl& control, const QString& text)
{
    QDomDocument document;
    ASSERT_TRUE(ReadOutsideXml(text.toUtf8(), document)) << text.toStdString();
    control.Open(document.documentElement());
}

// One page's children inside a section that makes it page 3 and active.
QString PageSection(const QString& children)
{
    // The current run is written as 0, so no run is selected even when live runs exist; leaving
    // the attribute out would select the first live one. The children take the place of %1 as raw
    // XML, so they must be well formed.
    return QStringLiteral("<ExperimentControl><Runs CurrentRunId=\"0\"/>"
                          "<ExperimentSettingsCollection ActiveSettingsId=\"3\">"
                          "<ExperimentSettings SettingsId=\"3\">%1</ExperimentSettings>"
                          "</ExperimentSettingsCollection></ExperimentControl>")
        .arg(children);
}

// The control and the run numbers are reached through static calls and outlive a single test, so
// each test clears the numbers at both ends and shuts its control down. Sensors belong to the
// fixture, while the root lists them by plain pointer.
class ExperimentControlXmlTest : public ::testing::Test
{
protected:
    // Runs after the members are made, so mControl already exists when the table is built and the
    // numbers are cleared.
    void SetUp() override
    {
        ZExperimentSettings::BuildStandardRates();
        // Numbering starts over, so the first two runs a test creates are Run 1 and Run 2,
        // whichever test ran before.
        ZNumberedObjectID::ClearAll();
    }
    void TearDown() override
    {
        // Shuts down the control that Fresh put in place last, while mRoot and the sensors still
        // exist: members go after TearDown.
        mControl->Shutdown();
        ZNumberedObjectID::ClearAll();
    }

    // The control as a new engine has it: made, nothing set.
    ZExperimentControl& Fresh()
    {
        // Shutdown comes first because GetInstance would otherwise hand back the running control.
        // mControl has to be replaced with the new one, as TearDown and the tests go on through
        // it. Run numbers are not touched, so runs created before this call are still live after
        // it.
        mControl->Shutdown();
        mControl = ZExperimentControl::GetInstance();
        return *mControl;
    }
    // Makes a sensor from its fastest, slowest and default period in seconds and puts it on the
    // root's list. No page is told: a test calls OnSensorAdded itself or lets an opened section
    // find the sensor by its uid. The reference stays good when the vector grows, because the
    // vector holds pointers.
    FakeRateSensor& Connect(double fastest, double slowest, double defaultPeriod)
    {
        mSensors.push_back(std::make_unique<FakeRateSensor>(fastest, slowest, defaultPeriod));
        mRoot.mSensors.append(mSensors.back().get());
        return *mSensors.back();
    }
    // The page 3 of a section with these children, opened into a fresh control.
    ZExperimentSettings& OpenPage(const QString& children)
    {
        // Each call replaces the control, so a page returned by an earlier call must not be used
        // after the next one. GetSettings falls back to the shared default settings for an id
        // without a page, so a section that failed to make page 3 would show up as default values
        // and not as null.
        OpenText(Fresh(), PageSection(children));
        return *mControl->GetSettings(3);
    }

    // Declared before mControl so that the root exists when GetInstance runs for that member.
    FakeRateRoot mRoot;
    std::vector<std::unique_ptr<FakeRateSensor>> mSensors;
    ZExperimentControl* mControl = ZExperimentControl::GetInstance();
};

// Fills two pages with values unlike the defaults, saves, opens the text in a fresh control and
// saves again. Equal texts show that nothing is lost between reading and writing; the value checks
// after them show that the items landed in the right places. Fractions such as 1/3 and 0.1 are
// compared with EXPECT_EQ, so one lost digit fails the test.
TEST_F(ExperimentControlXmlTest, ASavedSectionOpensIntoAFreshControlThatSavesTheSameTextWithExactValues)
{
    // Machine-readable numbers must not follow a decimal comma of the C locale.
    CommaDecimalLocale comma;
    FakeRateSensor& force = Connect(0.001, 100.0, 0.05);
    FakeRateSensor& light = Connect(0.01, 10.0, 1.0);
    // Makes Run 1 and Run 2. Page 2 will play the first, while page 5 and the control's current
    // run use the second, so a mix-up of the three would be seen.
    ZNumberedObjectID::Create(QStringLiteral("Run"));
    ZNumberedObjectID::Create(QStringLiteral("Run"));

    ZExperimentSettings* two = mControl->CreateSettings(2, false);
    ZExperimentSettings* five = mControl->CreateSettings(5, false);
    mControl->SetActiveSettings(5);
    mControl->SetCurrentRun(ZNumberedObjectID(QStringLiteral("Run"), 2));
    // Both pages must know both sensors before their sensor settings are looked up below: a lookup
    // of an unknown uid gives null, and the result is used without a check.
    for (ZExperimentSettings* page : {two, five}) {
        page->OnSensorAdded(&force);
        page->OnSensorAdded(&light);
    }
    two->SetRecordingMode(ZExperimentSettings::FastMonitor);
    two->SetActiveSensorByUid(force.GetEUID(), false);
    // 1/3 Hz has no finite decimal form, which makes it the hard case for writing numbers. As a
    // period it is 3 s, well within the 0.001 to 100 s of this sensor.
    two->GetSensorSettings()
        .value(force.GetEUID())
        ->SetSamplingRate(SamplingRate(1.0 / 3.0, UnitCode::Hertz));
    // The true rate is stored beside the sampling rate with a value and unit of its own, so it
    // gets a value that differs from the sampling rate.
    two->GetSensorSettings()
        .value(light.GetEUID())
        ->SetTrueSamplingRate(SamplingRate(0.1, UnitCode::Seconds));
    two->SetTargetSensor(light.GetEUID());
    two->SetPlaybackRunId(ZNumberedObjectID(QStringLiteral("Run"), 1), true);
    // Positions are kept per run number: run 1 gets a fraction and run 2 infinity, the two kinds
    // of value the file has to carry.
    two->SetStoredPlaybackPosition(1, 0.1);
    two->SetStoredPlaybackPosition(2, kInf);
    // Speeds down to -4 are accepted on reading and -5 is not, so -3 must come back unchanged.
    two->SetSettingsPlaybackSpeed(-3);
    two->SetSettingsPlaybackRepeat(true);
    two->SetPlaybackState(3);
    ZStartCondition* start = two->GetStartCondition();
    start->SetActive(true);
    start->SetBehavior(4);
    start->SetThreshold(ZPhysicalQuantity(0.1, 0));
    start->SetOffset(ZPhysicalQuantity(1.0 / 3.0, 0));
    start->SetKeepPreData(true);
    start->SetBuffers({ZDuration(0.3, UnitCode::Seconds), ZDuration(2.0 / 3.0, UnitCode::Seconds)});
    two->GetStopCondition()->SetBehavior(5);
    two->GetStopCondition()->SetUseHardwareTriggering(true);
    // A null uid with false leaves the page with no active sensor, a state the file must be able
    // to hold. It is checked at the end through HasNoActiveSensor.
    five->SetActiveSensorByUid(QUuid(), false);
    // Together the two sensors allow 0.01 to 10 s, so 0.7 s is a period both can use.
    five->SetCommonRate(SamplingRate(0.7, UnitCode::Seconds));
    five->SetRecordingMode(ZExperimentSettings::Manual);
    five->SetPlaybackRunId(ZNumberedObjectID(QStringLiteral("Run"), 2), true);

    // The text is taken before Fresh shuts this control down; the pointers two and five are not
    // used after that.
    const QString saved = SectionText(*mControl);
    ZExperimentControl& fresh = Fresh();
    OpenText(fresh, saved);
    EXPECT_EQ(CanonicalText(SectionText(fresh)), CanonicalText(saved));
    // Comparing two texts from the same writer cannot show how a number is written. This line
    // does: sixteen digits with a point, where a writer that followed the locale would put a comma
    // and one with six digits would stop at 0.333333.
    EXPECT_TRUE(saved.contains(QStringLiteral("SamplingRate=\"0.3333333333333333\""))) << saved.toStdString();

    EXPECT_EQ(fresh.GetActiveSettingsId(), 5u);
    EXPECT_EQ(fresh.GetCurrentRunId(), ZNumberedObjectID(QStringLiteral("Run"), 2));
    ZExperimentSettings* page = fresh.FindSettings(2);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetRecordingMode(), ZExperimentSettings::FastMonitor);
    EXPECT_EQ(page->GetActiveSensorUid(), force.GetEUID());
    EXPECT_EQ(page->GetTargetSensor(), light.GetEUID());
    ZSensorSettings* forceRate = page->GetSensorSettings().value(force.GetEUID());
    ASSERT_NE(forceRate, nullptr);
    EXPECT_EQ(ValueOf(forceRate->GetSamplingRate()), 1.0 / 3.0);
    // The settings carry the id of the page they were read into.
    EXPECT_EQ(forceRate->GetSettingsId(), 2);
    EXPECT_EQ(ValueOf(page->GetSensorSettings().value(light.GetEUID())->GetTrueSamplingRate()), 0.1);
    EXPECT_EQ(page->GetStoredPlaybackPosition(1), 0.1);
    // Looks in the map itself. GetStoredPlaybackPosition gives infinity for a run without an entry
    // too, while the map's value gives 0 for a missing key, so only this form proves that the
    // entry was written and read.
    EXPECT_EQ(page->GetStoredPlaybackPositions().value(2), kInf);
    EXPECT_EQ(page->GetPlaybackRunId().GetNumber(), 1);
    EXPECT_EQ(page->GetSettingsPlaybackSpeed(), -3);
    EXPECT_TRUE(page->GetSettingsPlaybackRepeat());
    EXPECT_EQ(page->GetPlaybackState(), 3);
    const ZStartCondition* opened = page->GetStartCondition();
    EXPECT_TRUE(opened->IsActive());
    EXPECT_EQ(opened->GetBehavior(), 4);
    EXPECT_EQ(ValueOf(opened->GetThreshold()), 0.1);
    EXPECT_EQ(ValueOf(opened->GetOffset()), 1.0 / 3.0);
    EXPECT_TRUE(opened->GetKeepPreData());
    EXPECT_EQ(ValueOf(opened->GetBuffers().second), 2.0 / 3.0);
    EXPECT_EQ(page->GetStopCondition()->GetBehavior(), 5);
    EXPECT_TRUE(page->GetStopCondition()->GetUseHardwareTriggering());
    // Page 5 holds what page 2 cannot show at the same time: a common rate in seconds and no
    // active sensor.
    EXPECT_EQ(ValueOf(fresh.FindSettings(5)->GetCommonRate()), 0.7);
    EXPECT_TRUE(fresh.FindSettings(5)->HasNoActiveSensor());
}

// With no page made, Save still succeeds and writes a single child, Runs, with no settings
// collection. That short section must open again and give the same text.
TEST_F(ExperimentControlXmlTest, AControlWithoutSettingsWritesTheRunsOnly)
{
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("ExperimentControl"));
    document.appendChild(section);
    ASSERT_TRUE(mControl->Save(section));
    // One child in all, so together with the next check it is Runs and nothing else.
    EXPECT_EQ(section.childNodes().count(), 1);
    EXPECT_FALSE(section.firstChildElement(QStringLiteral("Runs")).isNull());
    const QString saved = document.toString();
    OpenText(Fresh(), saved);
    EXPECT_EQ(CanonicalText(SectionText(*mControl)), Canonical(section));
}

// A page's children as a file may hold them, each with what the opened page holds.
TEST_F(ExperimentControlXmlTest, MissingMalformedAndOutOfRangePageItemsTakeTheDefaults)
{
    // Belongs to no connected sensor. The last case shows that the active sensor's uid is kept as
    // read all the same.
    const QUuid uid = QUuid::createUuid();
    const QString uidText = uid.toString();
    // Pairs the XML put inside page 3 with a check on the opened page. Each case gets a control of
    // its own, so no value is carried over from the case before.
    const struct Case
    {
        QString children;
        std::function<void(ZExperimentSettings&)> check;
    } cases[] = {
        {QString(),
         [](ZExperimentSettings& s) {
             // Two fallbacks exist for the mode. A missing element or an empty Value gives
             // Continuous, which is 1; a text that names no mode or a number out of range, such as
             // 6, gives 0.
             EXPECT_EQ(s.GetRecordingMode(), ZExperimentSettings::Continuous);
             // 20 Hz is the common rate when no sensor with a default period is connected, as
             // here. The refused rates below fall back to the same value.
             EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0);
             EXPECT_EQ(s.GetCommonRate().GetUnitType(), UnitCode::Hertz);
             EXPECT_EQ(s.GetPlaybackState(), 0);
             EXPECT_EQ(s.GetSettingsPlaybackSpeed(), 0);
             // No run exists in this test, so there is no last live run to take and the id is the
             // null one.
             EXPECT_EQ(s.GetPlaybackRunId(), GetNullNumberedObjectID());
             EXPECT_TRUE(s.GetTargetSensor().isNull());
         }},
        {"<RecordingMode Value=\"***Bad value***\"/>", [](auto& s) { EXPECT_EQ(s.GetRecordingMode(), 0); }},
        {"<RecordingMode Value=\"FastMonitor\"/>", [](auto& s) { EXPECT_EQ(s.GetRecordingMode(), 3); }},
        {"<RecordingMode Value=\"4\"/>", [](auto& s) { EXPECT_EQ(s.GetRecordingMode(), 4); }},
        {"<RecordingMode Value=\"6\"/>", [](auto& s) { EXPECT_EQ(s.GetRecordingMode(), 0); }},
        {"<RecordingMode Value=\"\"/>", [](auto& s) { EXPECT_EQ(s.GetRecordingMode(), 1); }},
        {"<ToolMode Value=\"***Bad value***\"/>", [](auto& s) { EXPECT_EQ(s.GetPlaybackState(), 0); }},
        {"<ToolMode Value=\"Undefined\"/>", [](auto& s) { EXPECT_EQ(s.GetPlaybackState(), -1); }},
        {"<ToolMode Value=\"DataLogging\"/>", [](auto& s) { EXPECT_EQ(s.GetPlaybackState(), 3); }},
        {"<ToolMode Value=\"1\"/>", [](auto& s) { EXPECT_EQ(s.GetPlaybackState(), 0); }},
        {"<CommonSamplingRate Value=\"10\"/>",
         [](auto& s) {
             // Without Units the value is a period in seconds, so "10" means one sample in 10 s.
             // The next case has the same number with unit 7936, which is hertz; only the unit
             // tells the two apart.
             EXPECT_EQ(ValueOf(s.GetCommonRate()), 10.0);
             EXPECT_EQ(s.GetCommonRate().GetUnitType(), UnitCode::Seconds);
         }},
        {"<CommonSamplingRate Value=\"10\" Units=\"7936\"/>",
         [](auto& s) {
             EXPECT_EQ(ValueOf(s.GetCommonRate()), 10.0);
             EXPECT_EQ(s.GetCommonRate().GetUnitType(), UnitCode::Hertz);
         }},
        // A file of an older build, six significant digits.
        {"<CommonSamplingRate Value=\"0.333333\" Units=\"7936\"/>",
         [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 0.333333); }},
        {"<CommonSamplingRate Value=\"abc\"/>", [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        {"<CommonSamplingRate Value=\"0\"/>", [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        {"<CommonSamplingRate Value=\"-5\"/>", [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        {"<CommonSamplingRate Value=\"nan\"/>", [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        {"<CommonSamplingRate Value=\"inf\"/>", [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        {"<CommonSamplingRate Value=\"10\" Units=\"x\"/>",
         [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        {"<CommonSamplingRate Value=\"10\" Units=\"70000\"/>",
         [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        // Unitless: no period.
        {"<CommonSamplingRate Value=\"10\" Units=\"0\"/>",
         [](auto& s) { EXPECT_EQ(ValueOf(s.GetCommonRate()), 20.0); }},
        {"<PlaybackSpeed Value=\"-4\"/>", [](auto& s) { EXPECT_EQ(s.GetSettingsPlaybackSpeed(), -4); }},
        {"<PlaybackSpeed Value=\"-5\"/>", [](auto& s) { EXPECT_EQ(s.GetSettingsPlaybackSpeed(), 0); }},
        {"<PlaybackSpeed Value=\"2147483647\"/>",
         [](auto& s) { EXPECT_EQ(s.GetSettingsPlaybackSpeed(), 0); }},
        {"<PlaybackSpeed Value=\"fast\"/>", [](auto& s) { EXPECT_EQ(s.GetSettingsPlaybackSpeed(), 0); }},
        {"<PlaybackRepeat Value=\"7\"/>", [](auto& s) { EXPECT_TRUE(s.GetSettingsPlaybackRepeat()); }},
        {"<PlaybackRuns Value=\"4\"><PlaybackRun Id=\"-1\" Position=\"1\"/>"
         "<PlaybackRun Id=\"2\" Position=\"nan\"/><PlaybackRun Id=\"3\" Position=\"inf\"/>"
         "<PlaybackRun Id=\"4\" Position=\"2.5\"/><PlaybackRun Id=\"4\" Position=\"3.5\"/>"
         "<PlaybackRun Id=\"4294967296\" Position=\"1\"/><PlaybackRun Position=\"1\"/></PlaybackRuns>",
         [](auto& s) {
             // Of the seven entries three are kept. The ids -1, 4294967296 (one past the 32-bit
             // range) and the missing one are dropped, and so is run 2 with its "nan". Run 3 keeps
             // infinity, and run 4 appears twice, so 3.5 replaces 2.5. The playback run is 4
             // although no such run was created: the number is taken as stored.
             EXPECT_EQ(s.GetPlaybackRunId(), ZNumberedObjectID(QStringLiteral("Run"), 4));
             const QMap<uint32_t, double> expected{{3, kInf}, {4, 3.5}};
             EXPECT_EQ(s.GetStoredPlaybackPositions(), expected);
         }},
        {"<PlaybackRuns Value=\"4294967295\"/>",
         [](auto& s) { EXPECT_EQ(s.GetPlaybackRunId(), GetNullNumberedObjectID()); }},
        {"<TargetSensor Value=\"{not a uid\"/>", [](auto& s) { EXPECT_TRUE(s.GetTargetSensor().isNull()); }},
        {"<UseCommonSamplingRate Value=\"1\"/><ActiveSensorSettings SensorUid=\"" + uidText + "\"/>",
         [](auto& s) { EXPECT_TRUE(s.HasNoActiveSensor()); }},
        {"<UseCommonSamplingRate Value=\"0\"/><ActiveSensorSettings SensorUid=\"" + uidText + "\"/>",
         [uid](auto& s) { EXPECT_EQ(s.GetActiveSensorUid(), uid); }},
    };
    for (const Case& c : cases) {
        // Adds the case's XML to a failure message, since the checks themselves sit in lambdas
        // shared by one loop.
        SCOPED_TRACE(c.children.toStdString());
        c.check(OpenPage(c.children));
    }
}

// The four sensors have the same ranges and are all on the root's list, so what decides is whether
// a sensor is connected and which sensor id it has.
TEST_F(ExperimentControlXmlTest, SensorSettingsComeBackOnlyForConnectedOrdinarySensors)
{
    FakeRateSensor& kept = Connect(0.001, 100.0, 0.05);
    FakeRateSensor& unplugged = Connect(0.001, 100.0, 0.05);
    // Stays on the root's list but reports that it is not connected, which is enough for its
    // stored entry to be dropped.
    unplugged.mConnected = false;
    FakeRateSensor& special = Connect(0.001, 100.0, 0.05);
    // This id and the 21000 below mark sensors that get no settings; nothing else sets them apart
    // from the kept one.
    special.mSensorID = 33002;
    FakeRateSensor& events = Connect(0.001, 100.0, 0.05);
    events.mSensorID = 21000;
    // Builds one stored entry. Unit 256 is seconds, so the rate text is a period.
    auto entry = [](const QUuid& uid, const char* rate) {
        return QStringLiteral("<SensorSettings SamplingRate=\"%1\" Units=\"256\" TrueSamplingRate=\"0\" "
                              "TrueUnits=\"-1\" SensorUid=\"%2\"/>")
            .arg(QLatin1String(rate), uid.toString());
    };
    // Seven elements go in: two for the kept sensor, one each for the unplugged one, the two with
    // special ids and a uid nobody has, and one with no uid at all. One set of settings comes out.
    ZExperimentSettings& page =
        OpenPage("<SensorSettingsCollection>" + entry(kept.GetEUID(), "0.5") + entry(kept.GetEUID(), "0.25") +
                 entry(unplugged.GetEUID(), "0.5") + entry(special.GetEUID(), "0.5") +
                 entry(events.GetEUID(), "0.5") + entry(QUuid::createUuid(), "0.5") +
                 "<SensorSettings SamplingRate=\"1\"/></SensorSettingsCollection>");
    ASSERT_EQ(page.GetSensorSettings().keys(), QList<QUuid>{kept.GetEUID()});
    // The last element of a repeated uid counts.
    ZSensorSettings* settings = page.GetSensorSettings().value(kept.GetEUID());
    EXPECT_EQ(ValueOf(settings->GetSamplingRate()), 0.25);
    // The stored element has no page id; the settings take the 3 of the page that holds them.
    EXPECT_EQ(settings->GetSettingsId(), 3);

    // A rate that is no period keeps the sensor's own.
    ZExperimentSettings& zero =
        OpenPage("<SensorSettingsCollection>" + entry(kept.GetEUID(), "0") + "</SensorSettingsCollection>");
    // 0.05 s is the default period given to Connect.
    EXPECT_EQ(ValueOf(zero.GetSensorSettings().value(kept.GetEUID())->GetSamplingRate()), 0.05);
}

// Goes through the section's own items in four steps: the current run, the playback run of a page
// without one, the page ids with the active id, and a repeated id.
TEST_F(ExperimentControlXmlTest, SectionItemsOutOfRangeReadAsZeroAndARepeatedIdIsReadIntoTheDefaults)
{
    const QString settings =
        QStringLiteral("<ExperimentSettings SettingsId=\"%1\"><RecordingMode Value=\"%2\"/>"
                       "</ExperimentSettings>");
    auto section = [](const QString& runs, const QString& active, const QString& pages) {
        return QStringLiteral("<ExperimentControl>%1<ExperimentSettingsCollection%2>%3"
                              "</ExperimentSettingsCollection></ExperimentControl>")
            .arg(runs, active, pages);
    };
    // Runs 1 and 2 are live for the whole test, because Fresh leaves the run numbers alone.
    ZNumberedObjectID::Create(QStringLiteral("Run"));
    ZNumberedObjectID::Create(QStringLiteral("Run"));

    // Runs: a missing current run is the first live run; one that is no run number is run 0.
    const struct RunCase
    {
        QString runs;
        int32_t current;
    } runCases[] = {{QString(), 1},
                    {"<Runs/>", 1},
                    {"<Runs CurrentRunId=\"abc\"/>", 0},
                    {"<Runs CurrentRunId=\"-4\"/>", 0},
                    {"<Runs CurrentRunId=\"2147483648\"/>", 0},
                    {"<Runs CurrentRunId=\"2\"/>", 2},
                    {"<Runs CurrentRunId=\"0\"/>", 0}};
    // A missing attribute and a bad one differ: without CurrentRunId the first live run, 1, is
    // current, while "abc", "-4" and 2147483648, one past the largest 32-bit signed number, give
    // run 0.
    for (const RunCase& c : runCases) {
        SCOPED_TRACE(c.runs.toStdString());
        OpenText(Fresh(), section(c.runs, QString(), QString()));
        EXPECT_EQ(mControl->GetCurrentRunId().GetNumber(), c.current);
    }
    // A page without a playback run replays the last live run.
    OpenText(Fresh(), PageSection(QStringLiteral("<PlaybackRuns Value=\"0\"/>")));
    EXPECT_EQ(mControl->GetSettings(3)->GetPlaybackRunId(), ZNumberedObjectID(QStringLiteral("Run"), 2));

    // Ids that are no number are 0; a stored active id is taken as it is, the smallest only without one.
    const struct IdCase
    {
        // Gives the ActiveSettingsId attribute, the ids in file order, the pages expected to exist
        // and the expected active id. "4" stands before "2" so that the smallest id is not also
        // the first. In the long case five unusable or zero ids all read as 0 and make page 0
        // once, next to page 4.
        QString active;
        QStringList ids;
        QList<uint32_t> pages;
        uint32_t activeId;
    } idCases[] = {
        {QString(), {"4", "2"}, {2, 4}, 2},
        {" ActiveSettingsId=\"9\"", {"4", "2"}, {2, 4}, 9},
        {" ActiveSettingsId=\"x\"", {"4"}, {4}, 0},
        {" ActiveSettingsId=\"0\"", {"4"}, {4}, 0},
        {" ActiveSettingsId=\"4\"", {"0", "abc", "-1", "", "2147483648", "4"}, {0, 4}, 4},
        {" ActiveSettingsId=\"4\"", {}, {}, 4},
        {QString(), {"0", "7"}, {0, 7}, 0},
    };
    for (const IdCase& c : idCases) {
        SCOPED_TRACE(c.active.toStdString() + " " + c.ids.join(',').toStdString());
        QString pages;
        for (const QString& id : c.ids) {
            pages += settings.arg(id, QStringLiteral("Manual"));
        }
        OpenText(Fresh(), section(QString(), c.active, pages));
        QList<uint32_t> opened;
        // Collects ids in rising order, so the expected lists must be sorted, and looks at 0 to 9
        // only, so a new case needs ids below 10. HasSettings(0) tells a real page 0 from the
        // default settings, which GetSettings(0) returns without one.
        for (uint32_t id = 0; id < 10; ++id) {
            if (mControl->HasSettings(id)) {
                opened << id;
            }
        }
        EXPECT_EQ(opened, c.pages);
        EXPECT_EQ(mControl->GetActiveSettingsId(), c.activeId);
    }

    // A repeated id: reported, and the second element is read into the shared default settings.
    LogCapture log;
    // Page 4 is made by the first element and keeps Manual. The second one must not overwrite it,
    // so its FastMonitor ends up in the default settings.
    OpenText(Fresh(), section(QString(), QString(),
                              settings.arg("4", "Manual") + settings.arg("4", "FastMonitor") +
                                  "<Other SettingsId=\"6\"/>"));
    EXPECT_EQ(log.Count(QStringLiteral("Experiment control error: SettingsIdAlreadyExists")), 1);
    EXPECT_EQ(mControl->GetSettings(4)->GetRecordingMode(), ZExperimentSettings::Manual);
    EXPECT_EQ(mControl->GetSettings(0)->GetRecordingMode(), ZExperimentSettings::FastMonitor);
    // Page 9 does not exist, so this returns the same defaults.
    EXPECT_EQ(mControl->GetSettings(9)->GetRecordingMode(), ZExperimentSettings::FastMonitor);
    // Only the first child may have another name.
    EXPECT_FALSE(mControl->HasSettings(6));
    // The same element placed first is opened as page 6. No active id is stored, so the smaller of
    // 6 and 4 becomes active.
    OpenText(Fresh(),
             section(QString(), QString(), "<Other SettingsId=\"6\"/>" + settings.arg("4", "Manual")));
    EXPECT_TRUE(mControl->HasSettings(6));
    EXPECT_TRUE(mControl->HasSettings(4));
    EXPECT_EQ(mControl->GetActiveSettingsId(), 4u);
}

// What the engine made for its page must survive a workbook without the section.
TEST_F(ExperimentControlXmlTest, AMissingSectionKeepsThePagesTheRunAndTellsNothing)
{
    ZNumberedObjectID::Create(QStringLiteral("Run"));
    // Manual differs from the Continuous a new page starts with, so a page made anew by Open would
    // be noticed.
    mControl->CreateSettings(2, false)->SetRecordingMode(ZExperimentSettings::Manual);
    mControl->SetActiveSettings(2);
    mControl->CreateSettings(5, false);
    // Deleted but kept for RestoreSettings, which is tried at the end.
    mControl->DeleteSettings(5, true);
    mControl->SetCurrentRun(ZNumberedObjectID(QStringLiteral("Run"), 1));
    // One method handles both events, so a count of 0 rules out a start as well as an end.
    struct Counter : ZEventHandlerHost
    {
        void Count(ExperimentControls::IExperimentControl&, const ZEventArgs&) { ++events; }
        int events = 0;
    } counter;
    mControl->FileOpenStarted.AddHandler(MakeDelegate(&counter, &Counter::Count));
    mControl->FileOpenCompleted.AddHandler(MakeDelegate(&counter, &Counter::Count));

    // A null element stands for the missing section: Open returns false before it raises an event
    // or changes a page.
    EXPECT_FALSE(mControl->Open(QDomElement()));
    EXPECT_EQ(counter.events, 0);
    EXPECT_EQ(mControl->GetActiveSettingsId(), 2u);
    ASSERT_TRUE(mControl->HasSettings(2));
    EXPECT_EQ(mControl->GetActiveSettings()->GetRecordingMode(), ZExperimentSettings::Manual);
    EXPECT_EQ(mControl->GetCurrentRunId(), ZNumberedObjectID(QStringLiteral("Run"), 1));
    // The kept page is still there to restore.
    mControl->RestoreSettings(5);
    EXPECT_TRUE(mControl->HasSettings(5));
    mControl->FileOpenStarted.RemoveHandlersOf(&counter);
    mControl->FileOpenCompleted.RemoveHandlersOf(&counter);
}

// Opens into the control that already has pages, not a fresh one: page 8 is deleted but kept, page
// 9 is live, and both must be gone afterwards.
TEST_F(ExperimentControlXmlTest, OpeningReplacesEveryPageAndTellsItsStartAndEnd)
{
    mControl->CreateSettings(8, false);
    mControl->SetActiveSettings(8);
    mControl->DeleteSettings(8, true);
    mControl->CreateSettings(9, false);
    // Writes the events down in order. The start entry also notes whether page 9 still exists at
    // that moment, which tells if listeners are called before the old pages go.
    struct Journal : ZEventHandlerHost
    {
        void Started(ExperimentControls::IExperimentControl& control, const ZEventArgs&)
        {
            lines
                << QStringLiteral("started %1").arg(static_cast<ZExperimentControl&>(control).HasSettings(9));
        }
        void Completed(ExperimentControls::IExperimentControl&, const ZEventArgs&)
        {
            lines << QStringLiteral("completed");
        }
        QStringList lines;
    } journal;
    mControl->FileOpenStarted.AddHandler(MakeDelegate(&journal, &Journal::Started));
    mControl->FileOpenCompleted.AddHandler(MakeDelegate(&journal, &Journal::Completed));
    OpenText(*mControl, PageSection(QString()));
    // "started 1" means page 9 was still there when the start was told, so a listener can still
    // read the old pages. The end comes once, after it.
    EXPECT_EQ(journal.lines, (QStringList{QStringLiteral("started 1"), QStringLiteral("completed")}));
    EXPECT_FALSE(mControl->HasSettings(9));
    EXPECT_TRUE(mControl->HasSettings(3));
    // The kept page went with the others: nothing is there to restore.
    LogCapture log;
    mControl->RestoreSettings(8);
    // The message is matched letter for letter as it is logged.
    EXPECT_TRUE(log.Contains(QStringLiteral("SettingsIdDoenNotExist")));
    EXPECT_FALSE(mControl->HasSettings(8));
}

// Reads the mode straight from the XML, without opening it into a control. The page whose
// SettingsId text equals the active id decides if it has a mode; failing that, the last mode read
// counts, and with none at all the answer is 1.
TEST_F(ExperimentControlXmlTest, TheActiveRecordingModeOfACachedSectionComparesIdsAsText)
{
    auto page = [](const char* id, const char* mode) {
        return QStringLiteral("<ExperimentSettings SettingsId=\"%1\"><RecordingMode Value=\"%2\"/>"
                              "</ExperimentSettings>")
            .arg(QLatin1String(id), QLatin1String(mode));
    };
    const struct Case
    {
        QString section;
        // The numbers are 2 for Manual, 3 for FastMonitor and 4 for PreStart. In the fourth case
        // page 2 is active but has no mode, so the 4 read from page 1 stands. In the last one the
        // active page's bad value gives 0, and the Manual of page 2 does not replace it.
        int32_t mode;
    } cases[] = {
        {"<ExperimentControl><Runs/></ExperimentControl>", 1},
        {"<ExperimentControl><ExperimentSettingsCollection ActiveSettingsId=\"1\">" +
             page("1", "FastMonitor") + page("2", "Manual") +
             "</ExperimentSettingsCollection></ExperimentControl>",
         3},
        // "01" names no page: the last mode read counts.
        {"<ExperimentControl><ExperimentSettingsCollection ActiveSettingsId=\"01\">" +
             page("1", "FastMonitor") + page("2", "Manual") +
             "</ExperimentSettingsCollection></ExperimentControl>",
         2},
        {"<ExperimentControl><ExperimentSettingsCollection ActiveSettingsId=\"2\">" + page("1", "PreStart") +
             "<ExperimentSettings SettingsId=\"2\"/></ExperimentSettingsCollection></ExperimentControl>",
         4},
        {"<ExperimentControl><ExperimentSettingsCollection ActiveSettingsId=\"2\">"
         "<ExperimentSettings SettingsId=\"2\"/></ExperimentSettingsCollection></ExperimentControl>",
         1},
        {"<ExperimentControl><ExperimentSettingsCollection ActiveSettingsId=\"1\">" +
             page("1", "***Bad value***") + page("2", "Manual") +
             "</ExperimentSettingsCollection></ExperimentControl>",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section.toStdString());
        QDomDocument document;
        ASSERT_TRUE(document.setContent(c.section));
        // Called on the class, so the fixture's control plays no part in the result.
        EXPECT_EQ(ZExperimentControl::ReadActiveRecordingMode(document.documentElement()), c.mode);
    }
}

} // namespace ExperimentControlXmlTest
