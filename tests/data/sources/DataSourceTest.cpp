/*
 * Checks the data source base through TestSource: which setters raise which events, how names,
 * units and accuracies are resolved, what is saved to and read from XML, and how links between
 * sources follow deletion. The event tests are tables of actions that RunActionCases plays on two
 * equal sources, comparing the drained log with the expected lines and the saved XML of both
 * sources with each other. The remaining tests assert getters directly. Tests that need the global
 * repository create it first and destroy it at the end. In the relationship tests a fixture does
 * this and raises the deletion events by hand.
 */
#include "data/sources/DataSourceFixture.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/strings/LabelFormats.h"
#include "datasheets/ZHWResourceInfo.h"
#include "data/repository/ZDataRepository.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// The expected event lines write this value out as 32768, so they have to be adapted if the
// constant changes.
const int kCustom = ZDataSource::kCustomUnit;

// Installs the label format that joins a name and its symbol for the life of a test.
class LabelFormatScope
{
public:
    LabelFormatScope() : mSaved(GetLabelFormats())
    {
        // The replacement starts as a copy of the current texts, so the other formats stay as they
        // were. With this pattern the name "Long" and the symbol "v" join to "Long, v".
        LabelFormatTexts formats = mSaved;
        formats.mLabelFormat = QStringLiteral("%1, %2");
        SetLabelFormats(formats);
    }
    ~LabelFormatScope() { SetLabelFormats(mSaved); }

private:
    LabelFormatTexts mSaved;
};

// The caller supplies the document because the returned element refers into its tree, which has to
// live as long as the element is used. EXPECT is used since the ASSERT macros cannot stand in a
// function that returns a value.
QDomElement ElementFrom(QDomDocument& document, const QString& xml)
{
    EXPECT_TRUE(document.setContent(xml));
    return document.documentElement();
}

struct ActionCase
{
    const char* name;
    // The action also receives the log so that it can drain the events of its own setup. The
    // expected lines are those still in the log when the action returns.
    std::function<void(TestSource&, EventLog&)> action;
    QStringList expected;
};

// The saved element: every setting a setter can change.
QString SavedText(TestSource& source)
{
    QDomDocument document;
    QDomElement element = document.createElement("DataSource");
    // A created element is not yet part of the tree. Without this step toString would leave it
    // out, and two different sources would give equal text.
    document.appendChild(element);
    source.Save(element);
    return document.toString();
}

// Runs each action on a source that is heard and on one that nobody hears: the heard one raises the
// expected events, and both end in the same state.
void RunActionCases(const std::vector<ActionCase>& cases)
{
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sources share one id because the id is saved too; different ids would make the
        // final comparison fail for every case.
        const QUuid id = QUuid::createUuid();
        TestSource source(DataMeasSourceType::Calculation, id);
        TestSource unheard(DataMeasSourceType::Calculation, id);
        // The names are set before the log exists, so these raises do not turn up among the
        // expected lines.
        for (TestSource* s : {&source, &unheard}) {
            s->SetLongName("Long");
            s->SetShortName("Short");
        }
        EventLog log(source);
        c.action(source, log);
        EXPECT_EQ(log.Take(), c.expected);

        // The action needs a log argument, so the second run gets one attached to an unrelated
        // source. Nothing subscribes to the unheard source itself.
        TestSource bystander;
        EventLog elsewhere(bystander);
        c.action(unheard, elsewhere);
        // A setter that stored its value only when somebody listens, or that left out a step in
        // that case, would show up here as differing XML.
        EXPECT_EQ(SavedText(unheard), SavedText(source));
    }
}

} // namespace

// The old values in the expected lines are the starting state of a source: naming convention 2,
// visible, units shown, symbol not shown. Setting one of these values again has to stay silent.
TEST(DataSourceTest, SettersRaiseOnlyOnChangeWithOldAndNewValues)
{
    RunActionCases({
        {"same long name", [](TestSource& s, EventLog&) { s.SetLongName("Long"); }, {}},
        {"long name", [](TestSource& s, EventLog&) { s.SetLongName("Other"); }, {"Name2 Long>Other"}},
        {"short name", [](TestSource& s, EventLog&) { s.SetShortName("S2"); }, {"Name1 Short>S2"}},
        {"symbol twice",
         [](TestSource& s, EventLog&) {
             // The first call raises "Name3 >x", with nothing before the arrow because the symbol
             // starts out empty. The second call sets an equal value and adds no line.
             s.SetSymbolName("x");
             s.SetSymbolName("x");
         },
         {"Name3 >x"}},
        {"measurement name is silent", [](TestSource& s, EventLog&) { s.SetMeasurementName("M"); }, {}},
        {"naming convention", [](TestSource& s, EventLog&) { s.SetNamingConvention(3); }, {"Naming 2>3"}},
        {"same naming convention", [](TestSource& s, EventLog&) { s.SetNamingConvention(2); }, {}},
        {"visibility", [](TestSource& s, EventLog&) { s.SetVisible(false); }, {"Visible 1>0"}},
        {"same visibility", [](TestSource& s, EventLog&) { s.SetVisible(true); }, {}},
        {"show units", [](TestSource& s, EventLog&) { s.SetShowUnits(false); }, {"ShowUnits 0"}},
        {"show symbol", [](TestSource& s, EventLog&) { s.SetShowMeasurementSymbol(true); }, {"ShowSymbol 1"}},
        {"same show symbol", [](TestSource& s, EventLog&) { s.SetShowMeasurementSymbol(false); }, {}},
        {"hidden is silent", [](TestSource& s, EventLog&) { EXPECT_FALSE(s.SetHidden(true)); }, {}},
        {"formatter",
         [](TestSource& s, EventLog&) {
             // A new source has a formatter with mode 1, hence "1>2". Setting an equal formatter
             // again raises nothing.
             ZNumberFormatter formatter;
             formatter.SetOutputFormatMode(2);
             s.SetNumberFormatter(formatter);
             s.SetNumberFormatter(formatter);
         },
         {"Formatter 1>2"}},
        {"display range is silent",
         [](TestSource& s, EventLog&) {
             // The limits end up reversed, 5.0 as minimum and -5.0 as maximum, and neither call
             // raises an event.
             s.SetDefaultMinimumDisplayValue(5.0);
             s.SetDefaultMaximumDisplayValue(-5.0);
         },
         {}},
        {"custom generic type text without the custom type",
         [](TestSource& s, EventLog&) { s.SetCustomGenMeasTypeString("Odd"); },
         {}},
        {"custom generic type text with the custom type",
         [](TestSource& s, EventLog&) {
             // With false as its last argument this call raises no unit event, so the single
             // expected line comes from the text. It reads 256>256 because the text changes the
             // type's name and leaves the unit alone.
             s.ApplyGenericTypeAndBaseUnit(1000, 256, true, false, false);
             s.SetCustomGenMeasTypeString("Odd");
         },
         {"Unit 256>256 0"}},
    });
}

// No handler is attached here, so each raise runs with nobody to call, and the values still have
// to be stored. RaiseDataSourceChanged has no result to check; it just has to return.
TEST(DataSourceTest, SettersWorkWithoutSubscribers)
{
    TestSource source;
    source.SetLongName("Long");
    source.SetUnit(256);
    source.SetVisible(false);
    source.SetDefaultAccuracy(0.5);
    source.RaiseDataSourceChanged();
    EXPECT_EQ(source.GetLongName(), QStringLiteral("Long"));
    EXPECT_EQ(source.GetUnit(), 256);
    EXPECT_FALSE(source.IsVisible());
    EXPECT_EQ(source.GetDefaultAccuracy(), 0.5);
}

// The returned values match the hidden state before the call: false when the visible source is
// hidden, true when it is shown again.
TEST(DataSourceTest, HiddenAndVisibleAreOpposites)
{
    TestSource source;
    EXPECT_FALSE(source.SetHidden(true));
    EXPECT_TRUE(source.IsHidden());
    EXPECT_FALSE(source.IsVisible());
    EXPECT_TRUE(source.SetHidden(false));
    EXPECT_TRUE(source.IsVisible());
}

TEST(DataSourceTest, ComposedNames)
{
    // The joined names in the table depend on this format, so it has to be in place before GetName
    // is called.
    LabelFormatScope formats;
    // The kind selects the text: 1 short, 2 long, 3 symbol, 4 measurement name, while 0 and 5 give
    // the text of the generic type. Flag 8 appends the symbol unless it is empty or is itself the
    // selected text, so kind 3 gives "v" and not "v, v". Flags 7 sets the three bits below 8 and
    // appends nothing.
    struct Case
    {
        int kind;
        uint32_t flags;
        const char* symbol;
        const char* expected;
    } cases[] = {
        {3, 8, "v", "v"},           {2, 8, "", "Long"},
        {2, 8, "v", "Long, v"},     {1, 8, "v", "Short, v"},
        {2, 7, "v", "Long"},        {1, 0, "v", "Short"},
        {4, 0, "v", "Meas"},        {0, 0, "v", "Custom kind"},
        {5, 0, "v", "Custom kind"}, {5, 8, "v", "Custom kind, v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.flags << "/" << c.symbol);
        TestSource source;
        source.SetLongName("Long");
        source.SetShortName("Short");
        source.SetMeasurementName("Meas");
        source.SetSymbolName(c.symbol);
        // Kinds 0 and 5 give the custom text for generic type 1000, so that type is applied before
        // the text is set.
        source.ApplyGenericTypeAndCustomUnit(1000, "u", false, false);
        source.SetCustomGenMeasTypeString("Custom kind");
        EXPECT_EQ(source.GetName(c.kind, c.flags), QString::fromUtf8(c.expected));
    }

    // The custom text names only the custom generic type.
    TestSource source;
    // With type 34 the same text must not appear. The expected name is fetched from the resource
    // info, so the test does not repeat its wording.
    source.ApplyGenericTypeAndBaseUnit(34, 256, true, false, false);
    source.SetCustomGenMeasTypeString("Custom kind");
    EXPECT_EQ(source.GetName(0, 0), ZHWResourceInfo::GetInstance()->GetGenericMeasurementName(34));
    EXPECT_NE(source.GetName(5, 0), QStringLiteral("Custom kind"));
}

TEST(DataSourceTest, NameMatchingIsExact)
{
    TestSource source;
    source.SetLongName("Force");
    source.SetShortName("F");
    source.SetSymbolName("f");
    EXPECT_TRUE(source.MatchesLongName("Force"));
    EXPECT_FALSE(source.MatchesLongName("force"));
    EXPECT_TRUE(source.MatchesShortName("F"));
    // "F" is the short name while the symbol is "f". The query must neither ignore case nor fall
    // back on another name.
    EXPECT_FALSE(source.MatchesSymbolName("F"));
}

// A new source has unit and base unit -1, which is why setting -1 is no change and why -1 appears
// as an old value. Where both units change, the base unit event comes first. The last argument of
// the setters that take a flag comes back as the trailing 0 or 1.
TEST(DataSourceTest, UnitChanges)
{
    RunActionCases({
        {"same unit", [](TestSource& s, EventLog&) { s.SetUnit(-1); }, {}},
        {"other unit", [](TestSource& s, EventLog&) { s.SetUnit(257); }, {"Unit -1>257 0"}},
        {"custom text on a plain source",
         [](TestSource& s, EventLog&) {
             // This sets base unit 512 without unit events, so the custom text has a real unit to
             // replace. The true passed next is what ends both lines with 1.
             s.ApplyGenericTypeAndBaseUnit(5, 512, true, false, false);
             s.SetCustomUnitString("furlong", true);
         },
         {"BaseUnit 512>32768 1", "Unit 512>32768 1"}},
        {"same custom text again",
         [](TestSource& s, EventLog& log) {
             // The first call changes the text and its lines are thrown away. The second call
             // passes equal text, so the log has to stay empty.
             s.SetCustomUnitString("furlong", false);
             log.Take();
             s.SetCustomUnitString("furlong", false);
         },
         {}},
        {"custom text reports the previous base unit, not the unit",
         [](TestSource& s, EventLog& log) {
             s.ApplyGenericTypeAndBaseUnit(5, 512, true, false, false);
             // Moving the unit to 513 leaves the base unit at 512. The custom text then reports
             // 512 as the old value in both lines, although the unit itself was 513.
             s.SetUnit(513);
             log.Take();
             s.SetCustomUnitString("furlong", false);
         },
         {"BaseUnit 512>32768 0", "Unit 512>32768 0"}},
        {"other custom text",
         [](TestSource& s, EventLog& log) {
             // The unit is custom before and after, so both lines show 32768 twice. The change
             // lies in the text alone, and a comparison of unit numbers would miss it.
             s.ApplyCustomUnitString("u", false, false);
             log.Take();
             s.SetCustomUnitString("v", false);
             EXPECT_EQ(s.GetUnitName(), QStringLiteral("v"));
         },
         {"BaseUnit 32768>32768 0", "Unit 32768>32768 0"}},
        {"custom text without raise",
         [](TestSource& s, EventLog&) { s.ApplyCustomUnitString("u", false, false); },
         {}},
        {"leaving the custom unit moves the custom base unit",
         [](TestSource& s, EventLog&) {
             // An ordinary unit change raises just the unit event. Leaving the custom unit takes
             // the base unit along to 256, so two lines are expected.
             s.ApplyCustomUnitString("u", false, false);
             s.SetUnit(256);
         },
         {"BaseUnit 32768>256 0", "Unit 32768>256 0"}},
        {"refused custom text",
         [](TestSource& s, EventLog&) {
             // With the field cleared, all three setters have to return without an event. The XML
             // comparison afterwards also shows that heard and unheard sources end alike.
             s.mAccepts = false;
             s.SetCustomUnitString("u", false);
             s.SetGenericTypeWithCustomUnit(1000, "u", false);
             s.SetGenericTypeAndBaseUnit(3, 768, true, false);
         },
         {}},
        {"generic type and base unit",
         [](TestSource& s, EventLog&) { s.SetGenericTypeAndBaseUnit(3, 768, true, true); },
         {"BaseUnit -1>768 1", "Unit -1>768 1"}},
        {"base unit only",
         [](TestSource& s, EventLog& log) {
             // The unit is moved to 769 first. With false as the third argument only the base unit
             // goes to 768, whereas true in the previous case moved the unit as well.
             s.SetUnit(769);
             log.Take();
             s.SetGenericTypeAndBaseUnit(3, 768, false, false);
         },
         {"BaseUnit -1>768 0"}},
        {"same base unit",
         [](TestSource& s, EventLog&) { s.SetGenericTypeAndBaseUnit(3, -1, true, false); },
         {}},
        {"repository change without unit events",
         [](TestSource& s, EventLog&) { s.ApplyGenericTypeAndBaseUnit(3, 768, true, false, false); },
         {}},
    });
}

TEST(DataSourceTest, LeavingTheCustomUnitDropsItsText)
{
    TestSource source;
    source.SetGenericTypeWithCustomUnit(1000, "furlong", false);
    EXPECT_EQ(source.GetGenericType(), 1000);
    EXPECT_EQ(source.GetUnit(), kCustom);
    EXPECT_EQ(source.GetBaseUnit(), kCustom);
    EXPECT_EQ(source.GetUnitName(), QStringLiteral("furlong"));
    QList<UnitChoice> units;
    // While the unit is custom, the choices consist of that single entry, carrying the custom text
    // as its name.
    source.GetAvailableUnits(units);
    ASSERT_EQ(units.size(), 1);
    EXPECT_EQ(units[0].mUnitType, kCustom);
    EXPECT_EQ(units[0].mName, QStringLiteral("furlong"));

    // Choosing a regular unit removes the text and moves the base unit to 256 too. From then on
    // the unit name comes from the resource info.
    source.SetUnit(256);
    EXPECT_FALSE(source.HasCustomUnitString());
    EXPECT_EQ(source.GetBaseUnit(), 256);
    EXPECT_EQ(source.GetUnitName(), ZHWResourceInfo::GetInstance()->GetUnitName(256));
    source.GetAvailableUnits(units);
    // The list still holds the custom entry of the first query, so this also fails if
    // GetAvailableUnits appends to the list instead of refilling it. An empty list is accepted.
    EXPECT_TRUE(units.isEmpty() || units[0].mUnitType != kCustom);
}

TEST(DataSourceTest, GenericTypeChangeReachesTheRepositoryListeners)
{
    // GetRepository is asked for its event right below, so the instance has to exist first.
    ZDataRepository::CreateInstance();
    // Records the old generic type and old base unit of each notification, along with the source
    // named in the latest one.
    struct Listener : ZEventHandlerHost
    {
        void On(ZData::IRepository&, ZData::ZDataSourceGenericTypeUnitChangedArgs& args)
        {
            seen.append(QStringLiteral("%1 %2").arg(args.mOldGenericType).arg(args.mOldBaseUnit));
            source = args.mSource;
        }
        QStringList seen;
        ZData::IDataSource* source = nullptr;
    } listener;
    ZData::IRepository* repository = ZData::GetRepository();
    repository->DataSourceGenericTypeUnitChanged.AddHandler(MakeDelegate(&listener, &Listener::On));

    TestSource source;
    // This call raises no unit event on the source but still notifies the repository, with the old
    // values 0 and -1. The next change reports 4 and 1024. The third is refused, so no further
    // entry appears.
    source.ApplyGenericTypeAndBaseUnit(4, 1024, true, false, false);
    source.SetGenericTypeAndBaseUnit(6, 1536, true, false);
    source.mAccepts = false;
    source.SetGenericTypeAndBaseUnit(7, 1792, true, false);
    EXPECT_EQ(listener.seen, QStringList({"0 -1", "4 1024"}));
    EXPECT_EQ(listener.source, static_cast<ZData::IDataSource*>(&source));
    ZDataRepository::DestroyInstance();
}

// Whether "Error" is raised depends on what the new value is compared with, and that differs
// between the accuracy types. A new source has a default accuracy of 1e-6, so setting that value
// is no change.
TEST(DataSourceTest, AccuracyChangesRaiseErrorChanged)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RunActionCases({
        {"default accuracy", [](TestSource& s, EventLog&) { s.SetDefaultAccuracy(0.5); }, {"Error"}},
        {"same default accuracy", [](TestSource& s, EventLog&) { s.SetDefaultAccuracy(1e-6); }, {}},
        {"NaN always differs",
         [nan](TestSource& s, EventLog&) {
             // NaN compares unequal even to itself, so the second call counts as a change like the
             // first.
             s.SetDefaultAccuracy(nan);
             s.SetDefaultAccuracy(nan);
         },
         {"Error", "Error"}},
        {"type 0 compares with 0 every time",
         [](TestSource& s, EventLog&) {
             // For type 0 the new value is compared with 0 and not with the one set before. 0.2
             // therefore raises twice, while the maximum of 0.0 raises nothing.
             s.SetMinAccuracy(0.2, 0);
             s.SetMinAccuracy(0.2, 0);
             s.SetMaxAccuracy(0.0, 0);
         },
         {"Error", "Error"}},
        {"type 1 keeps its pair",
         [](TestSource& s, EventLog&) {
             // For type 1 the stored value counts, so the repeated 0.2 is silent. The second line
             // comes from the maximum of 0.4.
             s.SetMinAccuracy(0.2, 1);
             s.SetMinAccuracy(0.2, 1);
             s.SetMaxAccuracy(0.4, 1);
         },
         {"Error", "Error"}},
        {"accuracy type", [](TestSource& s, EventLog&) { s.SetAccuracyType(2); }, {"Error"}},
        {"token type alone is no change",
         [](TestSource& s, EventLog&) {
             // Both ids are null and the unit is -1, so the type number 1007 is what sets this
             // token apart, and that does not count as a change. A different unit, as in the next
             // case, does.
             s.SetMinAccuracySourceToken(ZDataToken(QUuid(), QUuid(), 1007, -1));
         },
         {}},
        {"token unit",
         [](TestSource& s, EventLog&) { s.SetMaxAccuracySourceToken(ZDataToken(QUuid(), QUuid(), 0, 256)); },
         {"Error"}},
        {"experimental constant stays silent",
         [](TestSource& s, EventLog&) {
             // Type 100 silences these setters, which raise "Error" for the type the other cases
             // use.
             s.mType = 100;
             s.SetDefaultAccuracy(0.5);
             s.SetMinAccuracy(0.2, 0);
             s.SetAccuracyType(1);
         },
         {}},
        {"reset is silent",
         [](TestSource& s, EventLog&) {
             // Type 100 keeps the setup quiet. The type goes back to 1007 before the reset, so the
             // silence then comes from the reset itself and not from the type.
             s.mType = 100;
             s.SetMinAccuracy(0.2, 2);
             s.SetAccuracyType(2);
             s.mType = 1007;
             s.ResetDisplayRangeAndAccuracy();
         },
         {}},
    });
}

TEST(DataSourceTest, AccuracyFieldsPerType)
{
    TestSource source;
    // A minimum set for type 0 is not what type 0 reads back: that stays at 1e-6, the starting
    // default accuracy. Type 3 has no pair of its own here and returns the 0.2.
    source.SetMinAccuracy(0.2, 0);
    EXPECT_DOUBLE_EQ(source.GetMinAccuracy(0), 1e-6);
    EXPECT_DOUBLE_EQ(source.GetMinAccuracy(3), 0.2);
    EXPECT_DOUBLE_EQ(source.GetMaxAccuracy(0), 0.0);
    source.SetMinAccuracy(0.3, 1);
    source.SetMaxAccuracy(0.4, 2);
    EXPECT_DOUBLE_EQ(source.GetMinAccuracy(1), 0.3);
    EXPECT_DOUBLE_EQ(source.GetMaxAccuracy(2), 0.4);
    // Type 7 reads the minimum set last, 0.3, although it was set for type 1. In the same way the
    // type 0 maximum gives the 0.4 that was set for type 2.
    EXPECT_DOUBLE_EQ(source.GetMinAccuracy(7), 0.3);
    EXPECT_DOUBLE_EQ(source.GetMaxAccuracy(0), 0.4);

    // Moving the maximum to 3.0 first makes the return to 10.0 visible. The reset clears the
    // values of types 1 and 2 but leaves the last set value alone.
    source.SetDefaultMaximumDisplayValue(3.0);
    source.ResetDisplayRangeAndAccuracy();
    EXPECT_DOUBLE_EQ(source.GetMinAccuracy(1), 0.0);
    EXPECT_DOUBLE_EQ(source.GetMaxAccuracy(2), 0.0);
    EXPECT_DOUBLE_EQ(source.GetMinAccuracy(7), 0.3) << "the last set value is kept";
    EXPECT_DOUBLE_EQ(source.GetDefaultMaximumDisplayValue(), 10.0);
    EXPECT_EQ(source.GetAccuracyType(), 0);
}

TEST(DataSourceTest, CopiedAccuracyAnnouncesOnlyAChange)
{
    TestSource from;
    TestSource to;
    EventLog log(to);
    // Two new sources have equal settings, so this copy changes nothing and must not raise an
    // event.
    from.CopyAccuracySettingsTo(to);
    EXPECT_TRUE(log.Take().isEmpty());

    // The type 2 minimum, the accuracy type, the token and the display minimum all differ now, yet
    // the target announces the copy with one "Error". Copying again finds everything equal and is
    // silent.
    from.SetMinAccuracy(0.25, 2);
    from.SetAccuracyType(3);
    from.SetMinAccuracySourceToken(ZDataToken(QUuid::createUuid(), QUuid(), 1000, 256));
    from.SetDefaultMinimumDisplayValue(-4.0);
    from.CopyAccuracySettingsTo(to);
    EXPECT_EQ(log.Take(), QStringList({"Error"}));
    EXPECT_DOUBLE_EQ(to.GetMinAccuracy(2), 0.25);
    EXPECT_EQ(to.GetAccuracyType(), 3);
    EXPECT_TRUE(to.GetMinAccuracySourceToken() == from.GetMinAccuracySourceToken());
    EXPECT_DOUBLE_EQ(to.GetDefaultMinimumDisplayValue(), -4.0);

    from.CopyAccuracySettingsTo(to);
    EXPECT_TRUE(log.Take().isEmpty());
}

TEST(DataSourceTest, UsageCountNeverGoesBelowZero)
{
    TestSource source;
    // Both calls return the new count. If this one went down to -1, the first increment below
    // would return 0 instead of 1.
    EXPECT_EQ(source.DecrementUsageCount(), 0);
    EXPECT_EQ(source.GetUsageCount(), 0);
    EXPECT_EQ(source.IncrementUsageCount(), 1);
    EXPECT_EQ(source.IncrementUsageCount(), 2);
    EXPECT_EQ(source.DecrementUsageCount(), 1);
    EXPECT_EQ(source.DecrementUsageCount(), 0);
    EXPECT_EQ(source.DecrementUsageCount(), 0);
}

// TestSource overrides none of the methods called on it here, so they run the base's code. The
// type 1007 inside the token comes from the constructor argument.
TEST(DataSourceTest, KindQueriesOfTheBase)
{
    TestSource source(1007);
    const ZDataToken token = source.GetDataToken();
    EXPECT_EQ(token.GetDataSourceID(), source.GetEUID());
    EXPECT_TRUE(token.GetDataSetID().isNull());
    EXPECT_EQ(token.GetDataSourceType(), 1007u);
    EXPECT_EQ(token.GetUnitType(), -1);
    EXPECT_EQ(source.GetDataGroup(), 4095);
    EXPECT_FALSE(source.IsUserDefined());
    EXPECT_TRUE(source.TracksNewRuns());
    EXPECT_TRUE(source.TracksRunChange(1, 2, 3));
    EXPECT_EQ(source.GetNamingConvention(), 2);
    EXPECT_DOUBLE_EQ(source.GetDefaultMaximumDisplayValue(), 10.0);
}

TEST(DataSourceTest, XmlRoundTrip)
{
    const char* savedLocale = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer returned by setlocale may be overwritten by a later call, so the name is copied
    // before the locale is switched. If the German locale is not installed, the next call leaves
    // the current one in force.
    const std::string restore = savedLocale != nullptr ? savedLocale : "C";
    // Numbers must not follow a decimal comma of the process locale, where one is installed.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    struct Case
    {
        const char* name;
        int accuracyType;
        bool customUnit;
    } cases[] = {{"stored pair", 1, false}, {"source tokens", 3, true}, {"default", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSource original;
        original.SetLongName("Position");
        original.SetShortName("Pos");
        original.SetSymbolName("x");
        original.SetMeasurementName("Position (m)");
        original.SetShowMeasurementSymbol(true);
        if (c.customUnit) {
            original.SetGenericTypeWithCustomUnit(1000, "paces", false);
            original.SetCustomGenMeasTypeString("Stride");
        } else {
            // Base unit and unit are given different numbers, 3072 and 3074, so that mixing up the
            // two when saving or opening would be noticed.
            original.SetGenericTypeAndBaseUnit(12, 3072, true, false);
            original.SetUnit(3074);
        }
        original.SetNamingConvention(3);
        original.SetVisible(false);
        original.SetShowUnits(false);
        original.SetDefaultMinimumDisplayValue(-0.125);
        original.SetDefaultMaximumDisplayValue(1234.5);
        // 0.1 has no exact binary form. The exact comparison after Open holds only if the saved
        // text carries enough digits to give back the same double.
        original.SetDefaultAccuracy(0.1);
        original.SetUsePreferredColor(true);
        original.SetPreferredColor(ZColor(0xFF102030));
        original.SetAccuracyType(c.accuracyType);
        // Type 3 takes its accuracies from other sources, so this case fills the tokens. The other
        // cases store plain numbers.
        if (c.accuracyType == 3) {
            original.SetMinAccuracySourceToken(ZDataToken(QUuid::createUuid(), QUuid(), 0, -1));
            original.SetMaxAccuracySourceToken(ZDataToken(QUuid::createUuid(), QUuid(), 0, -1));
        } else {
            original.SetMinAccuracy(0.015625, c.accuracyType);
            original.SetMaxAccuracy(2.5, c.accuracyType);
        }
        ZNumberFormatter formatter;
        formatter.SetOutputFormatMode(2);
        formatter.SetSignificantFigures(5);
        original.SetNumberFormatter(formatter);
        const QUuid related = QUuid::createUuid();
        original.AddRelationship(0, 2, related);
        // The second link has other numbers, so the lookup with 0 and 2 further down has to return
        // the first id alone.
        original.AddRelationship(1, 0, QUuid::createUuid());

        QDomDocument document;
        QDomElement element = document.createElement("DataSource");
        document.appendChild(element);
        ASSERT_TRUE(original.Save(element));
        // A number written by the rules of the German locale would read "-0,125".
        EXPECT_EQ(element.attribute("DefaultMinimumDisplayValue"), QStringLiteral("-0.125"));

        // The copy starts with a null id, so the matching id checked below can only have come from
        // the element.
        TestSource copy(1007, QUuid());
        ASSERT_TRUE(copy.Open(element));
        EXPECT_EQ(copy.GetEUID(), original.GetEUID());
        EXPECT_EQ(copy.GetLongName(), QStringLiteral("Position"));
        EXPECT_EQ(copy.GetShortName(), QStringLiteral("Pos"));
        EXPECT_EQ(copy.GetSymbolName(), QStringLiteral("x"));
        EXPECT_EQ(copy.GetMeasurementName(), QStringLiteral("Position (m)"));
        EXPECT_TRUE(copy.GetShowMeasurementSymbol());
        EXPECT_EQ(copy.GetGenericType(), original.GetGenericType());
        EXPECT_EQ(copy.GetCustomGenMeasTypeString(), original.GetCustomGenMeasTypeString());
        EXPECT_EQ(copy.GetBaseUnit(), original.GetBaseUnit());
        EXPECT_EQ(copy.GetUnit(), original.GetUnit());
        EXPECT_EQ(copy.HasCustomUnitString(), c.customUnit);
        EXPECT_EQ(copy.GetUnitName(), original.GetUnitName());
        EXPECT_EQ(copy.GetNamingConvention(), 3);
        EXPECT_FALSE(copy.IsVisible());
        EXPECT_FALSE(copy.GetShowUnits());
        EXPECT_EQ(copy.GetDefaultMinimumDisplayValue(), -0.125);
        EXPECT_EQ(copy.GetDefaultMaximumDisplayValue(), 1234.5);
        EXPECT_EQ(copy.GetDefaultAccuracy(), 0.1);
        EXPECT_TRUE(copy.GetUsePreferredColor());
        EXPECT_EQ(copy.GetPreferredColor().GetValue(), 0xFF102030u);
        EXPECT_EQ(copy.GetAccuracyType(), c.accuracyType);
        EXPECT_EQ(copy.GetMinAccuracy(c.accuracyType), original.GetMinAccuracy(c.accuracyType));
        EXPECT_EQ(copy.GetMaxAccuracy(c.accuracyType), original.GetMaxAccuracy(c.accuracyType));
        EXPECT_EQ(copy.GetMinAccuracySourceToken().GetDataSourceID(),
                  original.GetMinAccuracySourceToken().GetDataSourceID());
        EXPECT_EQ(copy.GetMaxAccuracySourceToken().GetDataSourceID(),
                  original.GetMaxAccuracySourceToken().GetDataSourceID());
        EXPECT_EQ(copy.GetNumberFormatter().GetOutputFormatMode(), 2);
        EXPECT_EQ(copy.GetNumberFormatter().GetSignificantFigures(), 5);
        EXPECT_EQ(copy.Relationships(), original.Relationships());
        EXPECT_EQ(copy.GetRelatedSourceIDs(0, 2), QList<QUuid>({related}));

        // Saving the copy gives the same element.
        QDomElement again = document.createElement("DataSource");
        ASSERT_TRUE(copy.Save(again));
        // An element cannot print itself, so each one is imported with its children into a
        // document of its own. The two texts then contain nothing but the elements being compared.
        QDomDocument a;
        a.appendChild(a.importNode(element, true));
        QDomDocument b;
        b.appendChild(b.importNode(again, true));
        EXPECT_EQ(a.toString(), b.toString());
    }
    std::setlocale(LC_NUMERIC, restore.c_str());
}

TEST(DataSourceTest, MissingOrBadAttributesReadAsDefaults)
{
    struct Case
    {
        const char* name;
        const char* xml;
        std::function<void(TestSource&)> check;
    } cases[] = {
        {"empty element", "<DataSource/>",
         [](TestSource& s) {
             // Opening does not keep the values of a new source: the naming convention goes from 2
             // to 0 and the display maximum from 10.0 to 0.0. The missing unit reads as 0, but the
             // missing base unit as -1.
             EXPECT_EQ(s.GetNamingConvention(), 0);
             EXPECT_EQ(s.GetDefaultMaximumDisplayValue(), 0.0);
             EXPECT_EQ(s.GetDefaultMinimumDisplayValue(), 0.0);
             EXPECT_EQ(s.GetUnit(), 0);
             EXPECT_EQ(s.GetBaseUnit(), -1);
             EXPECT_EQ(s.GetGenericType(), 0);
             EXPECT_TRUE(s.GetEUID().isNull());
             EXPECT_TRUE(s.GetLongName().isEmpty());
             EXPECT_TRUE(s.IsVisible());
             EXPECT_TRUE(s.GetShowUnits());
             EXPECT_FALSE(s.GetUsePreferredColor());
             EXPECT_EQ(s.GetPreferredColor().GetValue(), 0xFFFFFFFFu);
             EXPECT_EQ(s.GetAccuracyType(), 0);
             EXPECT_DOUBLE_EQ(s.GetDefaultAccuracy(), 1e-6);
             EXPECT_TRUE(s.Relationships().isEmpty());
         }},
        {"retired generic type", "<DataSource GenericType='71'/>",
         [](TestSource& s) { EXPECT_EQ(s.GetGenericType(), 34); }},
        {"bad numbers",
         "<DataSource GenericType='x7' DefaultUnit='1e3' NamingConvention='' EUID='nope' "
         "DefaultMaximumDisplayValue='1,5' PreferredColor='-1' BaseUnit='big'/>",
         [](TestSource& s) {
             // Text that is not a plain number reads as 0, including "1e3" for an integer and
             // "1,5" with a decimal comma. An unreadable base unit is therefore 0, while a missing
             // one is -1. The color "-1" gives the same value as a missing color.
             EXPECT_EQ(s.GetGenericType(), 0);
             EXPECT_EQ(s.GetUnit(), 0);
             EXPECT_EQ(s.GetNamingConvention(), 0);
             EXPECT_TRUE(s.GetEUID().isNull());
             EXPECT_EQ(s.GetDefaultMaximumDisplayValue(), 0.0);
             EXPECT_EQ(s.GetPreferredColor().GetValue(), 0xFFFFFFFFu);
             EXPECT_EQ(s.GetBaseUnit(), 0);
         }},
        {"accuracies without a type are ignored", "<DataSource MinAccuracy='0.5' MaxAccuracy='0.7'/>",
         [](TestSource& s) {
             // Type 7 returns the value set last, so 0.0 shows that neither 0.5 nor 0.7 was taken
             // over.
             EXPECT_EQ(s.GetMinAccuracy(7), 0.0);
             EXPECT_EQ(s.GetMaxAccuracy(7), 0.0);
         }},
        {"custom type text needs the custom type",
         "<DataSource GenericType='5' CustomGenMeasTypeString='Odd'/>",
         [](TestSource& s) { EXPECT_TRUE(s.GetCustomGenMeasTypeString().isEmpty()); }},
        {"booleans read TRUE and 1", "<DataSource ShowMeasurementSymbol='1' Visible='yes' ShowUnits='TRUE'/>",
         [](TestSource& s) {
             // "yes" counts as false, although a missing Visible attribute reads as true. A
             // present but unknown word is thus not treated like an absent one.
             EXPECT_TRUE(s.GetShowMeasurementSymbol());
             EXPECT_FALSE(s.IsVisible());
             EXPECT_TRUE(s.GetShowUnits());
         }},
        {"relationships without an id are skipped",
         "<DataSource><DataSourceRelationship RelationshipType='1'/>"
         "<DataSourceRelationship RelationshipDataSourceID='{6f9619ff-8b86-d011-b42d-00c04fc964ff}' "
         "RelationshipType='q'/></DataSource>",
         [](TestSource& s) {
             // The first link has no id and is dropped. In the second, the unreadable type and the
             // absent source type both become -1. The size is asserted first because the lines
             // below index into the list.
             ASSERT_EQ(s.Relationships().size(), 1);
             EXPECT_EQ(s.Relationships()[0].RelationshipType, -1);
             EXPECT_EQ(s.Relationships()[0].RelationshipDataSourceType, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        TestSource source(1007, QUuid());
        source.Open(ElementFrom(document, QString::fromUtf8(c.xml)));
        c.check(source);
    }
}

TEST(DataSourceTest, WhichSourcesTakeStoredNames)
{
    const QString xml = QStringLiteral("<DataSource LongName='Stored' MeasurementIsVirtual='%1'/>");
    // With the setting on, the stored name is taken whatever the preference. With it off, type
    // 1007 takes it, types 100 and 1000 take it if the source prefers stored names, and type 1000
    // also if it is marked virtual. Type 1002 keeps its own name, and the virtual mark does
    // nothing for type 100.
    struct Case
    {
        const char* name;
        bool setting;
        int type;
        bool prefers;
        const char* isVirtual;
        bool takesNames;
    } cases[] = {
        {"setting on", true, 1002, false, "FALSE", true},
        {"time measurement", false, 1002, false, "FALSE", false},
        {"experimental constant without preference", false, 100, false, "FALSE", false},
        {"experimental constant with preference", false, 100, true, "FALSE", true},
        {"calculation", false, 1007, false, "FALSE", true},
        {"sensor without preference", false, 1000, false, "FALSE", false},
        {"sensor with preference", false, 1000, true, "FALSE", true},
        {"virtual sensor", false, 1000, false, "TRUE", true},
        {"virtual flag of another kind", false, 100, false, "TRUE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting has to be in place before Open runs. The scope ends with each round, so one
        // row's value does not leak into the next.
        StoredNamesScope setting(c.setting);
        TestSource source(c.type);
        // This name differs from the one in the XML, so the final check can tell which of the two
        // won.
        source.SetLongName("Built in");
        source.mPrefersStoredNames = c.prefers;
        QDomDocument document;
        source.Open(ElementFrom(document, xml.arg(QString::fromUtf8(c.isVirtual))));
        EXPECT_EQ(source.GetLongName(), c.takesNames ? QStringLiteral("Stored") : QStringLiteral("Built in"));
    }
}

// Gives each test a new repository holding one source, whose deletion and restoring are played by
// raising the events. The object itself stays alive throughout, so a test can go through several
// rounds and inspect its handler counts.
class DataSourceRelationshipTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ZDataRepository::CreateInstance();
        // The pointer is valid until TearDown. Sources local to a test body are destroyed before
        // that, so the related source still exists when they detach from its events.
        mRelated = new TestSource;
        ZDataRepository::GetInstance()->AddDataSource(mRelated);
    }
    // The repository owns the related source and destroys it with itself.
    void TearDown() override { ZDataRepository::DestroyInstance(); }

    // An undoable deletion suspends the links to the source so that Undelete can bring them back.
    // With false they are dropped for good.
    void Delete(bool undoable)
    {
        ZData::ZDataSourceDeletedEventArgs args(mRelated, undoable);
        mRelated->RaiseDataSourceDeleted(args);
    }
    void Undelete()
    {
        ZData::ZDataSourceUndeletedEventArgs args(mRelated);
        mRelated->RaiseDataSourceUndeleted(args);
    }

    TestSource* mRelated = nullptr;
};

TEST_F(DataSourceRelationshipTest, SuspendedWhileDeletedAndBackAtTheEnd)
{
    TestSource source;
    const QUuid other = QUuid::createUuid();
    source.AddRelationship(0, 2, mRelated->GetEUID());
    // Adding the same link again has no effect: the id is listed once and a single handler is
    // attached. The other id belongs to no source in the repository but is listed all the same.
    source.AddRelationship(0, 2, mRelated->GetEUID());
    source.AddRelationship(0, 2, other);
    EXPECT_EQ(source.GetRelatedSourceIDs(0, 2), QList<QUuid>({mRelated->GetEUID(), other}));
    EXPECT_EQ(mRelated->DataSourceDeleted.HandlerCount(), 1);

    Delete(true);
    EXPECT_EQ(source.GetRelatedSourceIDs(0, 2), QList<QUuid>({other}));
    // The suspended link leaves the normal lookup and is found through the query with true as its
    // second argument.
    EXPECT_EQ(source.GetRelatedSourceIDsByType(0, true), QList<QUuid>({mRelated->GetEUID()}));
    EXPECT_FALSE(source.HasRelationship(1));

    Undelete();
    // The restored link goes to the end of the list, so the order changes from related, other to
    // other, related. The handler that waited for the restoring is gone afterwards.
    EXPECT_EQ(source.GetRelatedSourceIDs(0, 2), QList<QUuid>({other, mRelated->GetEUID()}));
    EXPECT_TRUE(source.GetRelatedSourceIDsByType(0, true).isEmpty());
    EXPECT_EQ(mRelated->DataSourceUndeleted.HandlerCount(), 0);
    EXPECT_TRUE(source.HasRelationship(0, 2));

    Delete(true);
    // The link is already suspended when the final deletion arrives. It has to vanish from the
    // suspended links as well, not just from the active ones.
    Delete(false);
    EXPECT_EQ(source.GetRelatedSourceIDs(0, 2), QList<QUuid>({other}));
    EXPECT_TRUE(source.GetRelatedSourceIDsByType(0, true).isEmpty());
}

TEST_F(DataSourceRelationshipTest, DeletedForGoodIsDropped)
{
    TestSource source;
    source.AddRelationship(0, 0, mRelated->GetEUID());
    // Here the link is still active when the final deletion comes, so it must be removed without
    // ever showing up as suspended.
    Delete(false);
    EXPECT_FALSE(source.HasRelationship(0));
    EXPECT_TRUE(source.GetRelatedSourceIDsByType(0, true).isEmpty());
}

TEST_F(DataSourceRelationshipTest, LoadedRelationshipsDoNotFollowDeletion)
{
    TestSource source;
    QDomDocument document;
    const QString xml =
        QStringLiteral("<DataSource><DataSourceRelationship RelationshipType='0' "
                       "RelationshipDataSourceType='0' RelationshipDataSourceID='%1'/></DataSource>")
            .arg(mRelated->GetEUID().toString());
    // The link comes from the XML and not from AddRelationship, and the source does not react to
    // the deletion that follows. The id therefore stays in the normal lookup.
    source.Open(ElementFrom(document, xml));
    Delete(true);
    EXPECT_EQ(source.GetRelatedSourceIDs(0, 0), QList<QUuid>({mRelated->GetEUID()}));
}

TEST_F(DataSourceRelationshipTest, DestroyedSourceLeavesTheRelatedEvents)
{
    // An active link has a handler on the deleted event, and a suspended one also has a handler on
    // the undeleted event. Both states are tried because the destructor has to detach in either.
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "active");
        {
            // The inner block ends the life of this source while the related one lives on, so the
            // handler counts can be read afterwards.
            TestSource source;
            source.AddRelationship(0, 2, mRelated->GetEUID());
            EXPECT_EQ(mRelated->DataSourceDeleted.HandlerCount(), 1);
            if (suspended) {
                Delete(true);
                EXPECT_EQ(mRelated->DataSourceUndeleted.HandlerCount(), 1);
            }
        }
        // Both counts must be back at zero. A handler left behind would still point at the
        // destroyed source when the events are raised below, and would spoil the count of 1
        // expected in the second round.
        EXPECT_EQ(mRelated->DataSourceDeleted.HandlerCount(), 0);
        EXPECT_EQ(mRelated->DataSourceUndeleted.HandlerCount(), 0);
        // Nothing of the destroyed source is called any more.
        Delete(true);
        Undelete();
    }
}
