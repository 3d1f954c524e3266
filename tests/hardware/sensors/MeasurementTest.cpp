/*
 * Checks how KorvoMeasurement turns a datasheet's Measurement element into the values its getters
 * return, and how the object behaves when it is changed afterwards. The first group parses element
 * text through the shared fixture and covers full, bare, malformed and locale-dependent input. The
 * second calls setters and watches the events of the measurement and of the root through
 * recorders, which subscribe before the change. Strings, units and type numbers are looked up in
 * the process-wide datasheet database that the fixture loads for each suite. A test that needs a
 * root creates it and destroys it again.
 */
#include "hardware/sensors/MeasurementFakes.h"

#include "hardware/KorvoHardware.h"
#include "platform/keyboard/SimulatedKeyboardState.h"
#include "support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace {

// Adds nothing to the shared fixture; the separate type gives these tests their own suite name,
// and the datasheets are loaded once for the suite.
class MeasurementDatasheet : public MeasurementDatasheetTest
{
};

TEST_F(MeasurementDatasheet, ReadsEveryPresentationAttribute)
{
    const auto m =
        ParseMeasurement(QStringLiteral("ID=\"3\" NameTag=\"Position\" ShortNameTag=\"Velocity\" "
                                        "SymbolTag=\"Position\" Description=\"MotionDetector\""
                                        " UnitType=\"cm\" UnitGroup=\"Distance\" IndUnitType=\"ms\" "
                                        "MeasType=\"Position\" IndMeasType=\"Time\""
                                        " Visible=\"1\" IsISE=\"1\" IsDefaultMeas=\"1\" "
                                        "IsPreferredMeas=\"1\" Hidden=\"1\" IsPhotogateSpacing=\"1\""
                                        " StoreValueOnSensor=\"1\" Ordinal=\"2\" Minimum=\"-2.5\" "
                                        "Maximum=\"7.25\" TypicalMin=\"0\" TypicalMax=\"5\""
                                        " WarningLimitMax=\"6\" Accuracy=\"0.002\" Precision=\"4\" "
                                        "OutputFormatMode=\"3\" ConstType=\"Salinity\""
                                        " CalibrationID=\"7\" IsRange=\"1\" HasCustom=\"1\" "
                                        "CustomNameTag=\"Force\" PreferredColor=\"0x00FF8000\""
                                        " SupportsTrigger=\"1\" DefaultUnit=\"mm\""));

    EXPECT_EQ(m->GetID(), 3);
    EXPECT_EQ(m->GetName(), QStringLiteral("Position"));
    EXPECT_EQ(m->GetShortName(), QStringLiteral("Velocity"));
    // Tags are looked up by purpose: "Position" as a name gives "Position", while the same tag as
    // a symbol gives "x".
    EXPECT_EQ(m->GetSymbol(), QStringLiteral("x"));
    EXPECT_EQ(m->GetDescription(), QStringLiteral("Measures the distance to an object from 0.15 m to 6 m."));
    // HasCustom is set, so the text for CustomNameTag is displayed although GetName still gives
    // "Position".
    EXPECT_EQ(m->GetDisplayName(), QStringLiteral("Force"));
    EXPECT_EQ(m->GetUnitType(), 1281);
    EXPECT_EQ(m->GetIndependentUnitType(), 257);
    // The default unit comes from DefaultUnit and is separate from the measurement's own unit: mm
    // is 1282, cm is 1281, and both are in the Distance group listed below.
    EXPECT_EQ(m->GetDefaultUnit(), 1282);
    // The 99 must be gone afterwards, which shows that the call replaces the list instead of
    // appending to it.
    std::vector<int32_t> units{99};
    EXPECT_TRUE(m->GetUnitChoices(units));
    EXPECT_EQ(units, (std::vector<int32_t>{1280, 1281, 1282, 1283, 1284}));
    EXPECT_EQ(m->GetMeasurementType(), 6);
    EXPECT_EQ(m->GetMeasurementTypeName(), QStringLiteral("Position"));
    EXPECT_EQ(m->GetIndependentKind(), 1);
    EXPECT_TRUE(m->IsVisible());
    EXPECT_TRUE(m->IsISE());
    EXPECT_TRUE(m->IsDefaultMeasurement());
    EXPECT_TRUE(m->IsPreferredMeasurement());
    EXPECT_TRUE(m->IsHidden());
    EXPECT_TRUE(m->IsPhotogateSpacing());
    EXPECT_TRUE(m->StoresValueOnSensor());
    // Hidden is set in this element and Internal is not; the two flags do not affect each other.
    EXPECT_FALSE(m->IsInternal());
    EXPECT_EQ(m->GetOrdinal(), 2);
    EXPECT_EQ(m->GetMinimum(), -2.5);
    EXPECT_EQ(m->GetMaximum(), 7.25);
    EXPECT_EQ(m->GetTypicalMinimum(), 0.0);
    EXPECT_EQ(m->GetTypicalMaximum(), 5.0);
    EXPECT_TRUE(m->HasWarningLimits());
    // Only WarningLimitMax is given. One limit is enough to switch the examination on, and the
    // missing minimum is filled with a value far below ordinary readings.
    EXPECT_EQ(m->GetWarningLimitMin(), -1e50);
    EXPECT_EQ(m->GetWarningLimitMax(), 6.0);
    EXPECT_EQ(m->GetAccuracy(), 0.002);
    EXPECT_EQ(m->GetPrecision(), 4.0);
    EXPECT_EQ(m->GetOutputFormatMode(), 3);
    // The element states no resolution, so this is the value a measurement has without one.
    EXPECT_EQ(m->GetResolution(), 1e-6);
    EXPECT_EQ(m->GetConstantType(), 6);
    EXPECT_EQ(m->GetCalibrationID(), 7);
    EXPECT_TRUE(m->IsRange());
    EXPECT_TRUE(m->HasPreferredColor());
    EXPECT_EQ(m->GetPreferredColor().GetValue(), 0x00FF8000u);
    EXPECT_TRUE(m->SupportsTrigger());
}

// Only "ID" and "NameTag": the reader's defaults, which differ from the constructor's.
TEST_F(MeasurementDatasheet, BareElementTakesTheReaderDefaults)
{
    const auto m = ParseMeasurement(QStringLiteral("ID=\"1\" NameTag=\"Force\""));
    EXPECT_EQ(m->GetName(), QStringLiteral("Force"));
    // Without a ShortNameTag the short name repeats the name.
    EXPECT_EQ(m->GetShortName(), QStringLiteral("Force"));
    EXPECT_FALSE(m->IsVisible());
    EXPECT_EQ(m->GetMinimum(), 0.0);
    EXPECT_EQ(m->GetMaximum(), 0.0);
    EXPECT_EQ(m->GetTypicalMinimum(), 0.0);
    EXPECT_EQ(m->GetTypicalMaximum(), 0.0);
    EXPECT_EQ(m->GetAccuracy(), 0.0);
    EXPECT_EQ(m->GetPrecision(), 2.0);
    EXPECT_EQ(m->GetOutputFormatMode(), 1);
    EXPECT_EQ(m->GetIndependentUnitType(), 256);
    // The measurement's own unit stays unset at -1, unlike the independent unit above, which has a
    // usable default.
    EXPECT_EQ(m->GetUnitType(), -1);
    EXPECT_EQ(m->GetDefaultUnit(), -1);
    EXPECT_FALSE(m->HasWarningLimits());
    EXPECT_FALSE(m->HasPreferredColor());
    EXPECT_EQ(m->GetMeasurementType(), 0);
    EXPECT_EQ(m->GetRangeMeasurementID(), -1);
    EXPECT_TRUE(m->GetRangeDigitCounts().empty());
    QStringList labels;
    std::vector<double> values;
    // Starts as true so that the call has to clear it, even though it returns false.
    bool custom = true;
    EXPECT_FALSE(m->GetValueLabels(labels, values, custom));
    EXPECT_FALSE(custom);
}

// A name tag without a string falls back to the element's own name only when the sensor has one.
TEST_F(MeasurementDatasheet, OwnNameStandsInForAMissingStringWhenTheSensorIsNamed)
{
    const struct
    {
        const char* sensorAttributes;
        const char* name;
        // The long name depends on the sensor's Name and the short name on its ShortName, each on
        // its own. The second row has only Name, so the long name falls back to the element's text
        // and the short one shows the tag between the "?" markers set in SetUp.
        const char* shortName;
    } cases[] = {
        {"Name=\"Probe\" ShortName=\"P\"", "Voltage Ch 2", "V2"},
        {"Name=\"Probe\"", "Voltage Ch 2", "?Nope?"},
        {"", "?Unknown?", "?Nope?"},
    };
    for (const auto& c : cases) {
        // The %1 belongs to the datasheet text and must reach the reader, which puts the ordinal
        // there: "V%1" with Ordinal 2 becomes "V2". The fixture passes both texts to one arg call,
        // which does not replace markers inside the inserted text.
        const auto m = ParseMeasurement(
            QStringLiteral("ID=\"1\" NameTag=\"Unknown\" Name=\"Voltage Ch %1\" ShortNameTag=\"Nope\" "
                           "ShortName=\"V%1\" Ordinal=\"2\""),
            QString::fromLatin1(c.sensorAttributes));
        EXPECT_EQ(m->GetName(), QString::fromUtf8(c.name)) << c.sensorAttributes;
        EXPECT_EQ(m->GetShortName(), QString::fromUtf8(c.shortName)) << c.sensorAttributes;
    }
}

TEST_F(MeasurementDatasheet, ListsOfValuesAndRangeDigits)
{
    const struct
    {
        const char* values;
        const char* digits;
        int labelCount;
        // Labels and numbers alternate in the Values text, so an odd number of parts leaves one
        // number fewer than labels: "Force:1:Position" gives two labels and {1.0}. Parts that are
        // not numbers become 0, as "x" and "1,5" do, and "Force::" gives a second, empty label.
        std::vector<double> numbers;
        int32_t rangeId;
        // The ID stands before a single bar and the counts after it, separated by colons. No bar
        // or two bars reject the whole text, giving -1 and no counts. Single counts are repaired
        // instead: in "3|1:99:-2:4" both 99 and -2 become 2, and an empty count, as in "7|",
        // becomes 0.
        std::vector<int32_t> counts;
    } cases[] = {
        {"Force:1:Position:2", "5|2:3:4", 2, {1.0, 2.0}, 5, {2, 3, 4}},
        {"Force:1:Position", "5|2|3", 2, {1.0}, -1, {}},
        {"Force:x:Position:1,5", "5", 2, {0.0, 0.0}, -1, {}},
        {"Force::", "7|", 2, {0.0}, 7, {0}},
        {"", "3|1:99:-2:4", 0, {}, 3, {1, 2, 2, 4}},
    };
    for (const auto& c : cases) {
        const auto m = ParseMeasurement(QStringLiteral("ID=\"1\" HasCustom=\"1\" Values=\"%1\" "
                                                       "RangeSettingsDigitsCounts=\"%2\"")
                                            .arg(QLatin1String(c.values), QLatin1String(c.digits)));
        QStringList labels;
        std::vector<double> values;
        bool custom = false;
        // The result tells whether there are numbers, so the row with empty Values returns false.
        EXPECT_EQ(m->GetValueLabels(labels, values, custom), !c.numbers.empty()) << c.values;
        EXPECT_EQ(labels.size(), c.labelCount) << c.values;
        EXPECT_EQ(values, c.numbers) << c.values;
        EXPECT_TRUE(custom);
        EXPECT_EQ(m->GetRangeMeasurementID(), c.rangeId) << c.digits;
        EXPECT_EQ(m->GetRangeDigitCounts(), c.counts) << c.digits;
    }
    // The table compares only the number of labels; this checks their texts and order as well.
    const auto m = ParseMeasurement(QStringLiteral("ID=\"1\" Values=\"Force:1:Position:2\""));
    QStringList labels;
    std::vector<double> values;
    bool custom = false;
    ASSERT_TRUE(m->GetValueLabels(labels, values, custom));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Force"), QStringLiteral("Position")}));
}

// The custom name is read only for a measurement that has one.
TEST_F(MeasurementDatasheet, CustomNameNeedsHasCustom)
{
    const struct
    {
        const char* attributes;
        // The last row has HasCustom but no tag, so the ordinary name is displayed instead of an
        // empty one.
        const char* displayName;
    } cases[] = {
        {"HasCustom=\"1\" CustomNameTag=\"Force\"", "Force"},
        {"CustomNameTag=\"Force\"", "Position"},
        {"HasCustom=\"1\"", "Position"},
    };
    for (const auto& c : cases) {
        const auto m = ParseMeasurement(
            QStringLiteral("ID=\"1\" NameTag=\"Position\" %1").arg(QLatin1String(c.attributes)));
        EXPECT_EQ(m->GetDisplayName(), QLatin1String(c.displayName)) << c.attributes;
        EXPECT_EQ(m->GetName(), QStringLiteral("Position")) << c.attributes;
    }
}

// Generic type 91 is an independent variable of its own kind; every other type counts as time.
TEST_F(MeasurementDatasheet, IndependentKindSixBelongsToGenericType91)
{
    const QString tag = QStringLiteral("TestIndependent91");
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    // The shipped database has no type 91; the document is shared, so this adds one.
    if (database->GetGenericMeasurementId(tag) != 91) {
        // The added element stays in the database for the rest of the process, which is why the
        // lookup above comes first: a repeated run must not add it again.
        QDomDocument document = database->GetDocument();
        QDomElement generic = document.createElement(QStringLiteral("Measurement"));
        generic.setAttribute(QStringLiteral("ID"), 91);
        generic.setAttribute(QStringLiteral("Tag"), tag);
        document.documentElement()
            .firstChildElement(QStringLiteral("GenericMeasurements"))
            .appendChild(generic);
    }
    // Confirms that the lookup sees the added element; without it the next check would only be
    // testing an unknown tag.
    ASSERT_EQ(database->GetGenericMeasurementId(tag), 91);
    EXPECT_EQ(ParseMeasurement(QStringLiteral("ID=\"1\" IndMeasType=\"%1\"").arg(tag))->GetIndependentKind(),
              6);
    EXPECT_EQ(ParseMeasurement(QStringLiteral("ID=\"1\" IndMeasType=\"Time\""))->GetIndependentKind(), 1);
    // An unknown tag is treated like time and not as an error.
    EXPECT_EQ(ParseMeasurement(QStringLiteral("ID=\"1\" IndMeasType=\"Unheard\""))->GetIndependentKind(), 1);
}

// Datasheets can come from the sensor: numbers that are not numbers fall back, nothing throws.
TEST_F(MeasurementDatasheet, HostileAttributesFallBackToHarmlessValues)
{
    const auto m = ParseMeasurement(QStringLiteral(
        "ID=\"12abc\" Minimum=\"1,5\" Maximum=\"nan\" TypicalMax=\"inf\" Accuracy=\"--1\" Precision=\"-4\""
        " OutputFormatMode=\"x\" WarningLimitMin=\"low\" Ordinal=\"99999999999\" UnitType=\"Parsecs\""
        " MeasType=\"Smell\" IndMeasType=\"Time\" ConstType=\"speedofsound\" PreferredColor=\"purple\""
        " SupportsTrigger=\"-1\" Visible=\"yes\" CalibrationID=\"\""));
    // The whole text has to be a number: "12abc" is not read as 12.
    EXPECT_EQ(m->GetID(), 0);
    EXPECT_EQ(m->GetMinimum(), 0.0);
    // "nan" and "inf" are refused just like text, so the range values stay finite.
    EXPECT_EQ(m->GetMaximum(), 0.0);
    EXPECT_EQ(m->GetTypicalMaximum(), 0.0);
    EXPECT_EQ(m->GetAccuracy(), 0.0);
    EXPECT_EQ(m->GetPrecision(), 2.0);
    // An unreadable mode gives 0, whereas a missing attribute gives 1.
    EXPECT_EQ(m->GetOutputFormatMode(), 0);
    // The attribute's presence switches the limits on, even though "low" cannot be read and the
    // minimum falls back to -1e50.
    EXPECT_TRUE(m->HasWarningLimits());
    EXPECT_EQ(m->GetWarningLimitMin(), -1e50);
    // The number is too large for 32 bits and becomes 0 instead of wrapping round.
    EXPECT_EQ(m->GetOrdinal(), 0);
    EXPECT_EQ(m->GetUnitType(), -1);
    // An unknown type gives -1, which keeps it apart from the 0 of an element without MeasType.
    EXPECT_EQ(m->GetMeasurementType(), -1);
    EXPECT_EQ(m->GetConstantType(), 0);
    // The attribute counts as given although its text is no colour, so the measurement has a
    // preferred colour with the default value.
    EXPECT_TRUE(m->HasPreferredColor());
    EXPECT_EQ(m->GetPreferredColor(), ZColor());
    EXPECT_FALSE(m->SupportsTrigger());
    EXPECT_FALSE(m->IsVisible());
    EXPECT_EQ(m->GetCalibrationID(), 0);

    const auto large = ParseMeasurement(QStringLiteral("ID=\"1\" Precision=\"16\" PreferredColor=\"010\""
                                                       " SupportsTrigger=\"0x0\""));
    // 16 is out of range and is replaced by the default 2, not cut down to the largest allowed
    // precision.
    EXPECT_EQ(large->GetPrecision(), 2.0);
    // The leading zero makes the text octal, so "010" is 8; the earlier 0x00FF8000 shows the
    // hexadecimal form.
    EXPECT_EQ(large->GetPreferredColor().GetValue(), 8u);
    EXPECT_FALSE(large->SupportsTrigger());
}

TEST_F(MeasurementDatasheet, NumbersReadTheSameUnderADecimalComma)
{
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    // Each number here would read differently, or not at all, if the comma locale were applied to
    // it. The exponent form "1e3" is accepted too.
    const auto m =
        ParseMeasurement(QStringLiteral("ID=\"1\" Minimum=\"-2.5\" Maximum=\"1e3\" Values=\"Force:0.25\""));
    EXPECT_EQ(m->GetMinimum(), -2.5);
    EXPECT_EQ(m->GetMaximum(), 1000.0);
    QStringList labels;
    std::vector<double> values;
    bool custom = false;
    m->GetValueLabels(labels, values, custom);
    EXPECT_EQ(values, std::vector<double>{0.25});
}

TEST_F(MeasurementDatasheet, ShiftAndCtrlHeldOfferEveryMeasurement)
{
    const QString attributes = QStringLiteral("ID=\"1\" Internal=\"1\" Visible=\"0\"");
    {
        // First without the keys, to show that the datasheet's own flags are obeyed.
        const auto m = ParseMeasurement(attributes);
        EXPECT_TRUE(m->IsInternal());
        EXPECT_FALSE(m->IsVisible());
    }
    SimulatedKeyboardState keys;
    keys.HoldShiftAndControl(true);
    // The same attributes now give the opposite for both flags: the held keys override what the
    // datasheet states outright, not just its defaults.
    const auto m = ParseMeasurement(attributes);
    EXPECT_FALSE(m->IsInternal());
    EXPECT_TRUE(m->IsVisible());
}

// The offscreen window system of the tests has no keyboard: nothing counts as held.
TEST(MeasurementKeyboard, AWindowSystemWithoutAKeyboardReportsNoKeysHeld)
{
    EXPECT_FALSE(GetKeyboardState().AreShiftAndControlHeld());
    EXPECT_FALSE(GetKeyboardState().IsShiftHeld());
}

// The unit choices come with the group only for measurements shown to the user, or ISE ones.
TEST_F(MeasurementDatasheet, InternalMeasurementsOfferNoUnitChoices)
{
    // The unit itself is known, but InternalUnit keeps both the choices and the default unit from
    // being filled in.
    const auto internal = ParseMeasurement(QStringLiteral("ID=\"1\" UnitType=\"m\" InternalUnit=\"1\""));
    std::vector<int32_t> units;
    internal->GetUnitChoices(units);
    EXPECT_TRUE(units.empty());
    EXPECT_EQ(internal->GetDefaultUnit(), -1);
    // Being ion-selective outweighs Internal: the choices are offered and the default unit is V,
    // 1024, as given by UnitType.
    const auto ise = ParseMeasurement(QStringLiteral("ID=\"1\" UnitType=\"V\" Internal=\"1\" IsISE=\"1\""));
    ise->GetUnitChoices(units);
    EXPECT_EQ(units, (std::vector<int32_t>{1024, 1025}));
    EXPECT_EQ(ise->GetDefaultUnit(), 1024);
}

// A second suite on the same fixture, for the behaviour of the object after it has been built or
// parsed.
class MeasurementObject : public MeasurementDatasheetTest
{
};

// Records the two measurement events.
class MeasurementEventRecorder : public ZEventHandlerHost
{
public:
    // Subscribes to both events at once, so changes made before the recorder exists are not noted.
    explicit MeasurementEventRecorder(Halyx::IMeasurement& measurement)
    {
        measurement.PreferredColorChanged.AddHandler(MakeDelegate(this, &MeasurementEventRecorder::OnColour));
        measurement.NumFmtDigitsCountChanged.AddHandler(
            MakeDelegate(this, &MeasurementEventRecorder::OnDigits));
    }
    void OnColour(Halyx::IMeasurement&, Halyx::MeasurementPreferredColorChangedEventArgs& args)
    {
        // The arguments are copied by value, since the reference is only used during the call.
        mColours.push_back({args.mOldUsePreferredColor, args.mNewUsePreferredColor, args.mOldColor.GetValue(),
                            args.mNewColor.GetValue()});
    }
    void OnDigits(Halyx::IMeasurement&, Halyx::MeasurementNumFmtDigitsCountChangedEventArgs& args)
    {
        mDigits.push_back({args.mFormatMode, args.mDigitsCount});
    }

    struct Colour
    {
        bool oldUse;
        bool newUse;
        uint32_t oldColour;
        uint32_t newColour;
        // Comparing two vectors of Colour in an expectation needs this operator.
        bool operator==(const Colour& o) const
        {
            return oldUse == o.oldUse && newUse == o.newUse && oldColour == o.oldColour &&
                   newColour == o.newColour;
        }
    };
    std::vector<Colour> mColours;
    std::vector<std::pair<int32_t, int32_t>> mDigits;
};

TEST_F(MeasurementObject, PreferredColourChangesNameOldAndNewParts)
{
    KorvoMeasurement m;
    MeasurementEventRecorder recorder(m);
    m.UsePreferredColor(true);
    m.SetPreferredColor(ZColor(0xFF102030u));
    m.SetPreferredColor(false, ZColor(0u));
    using C = MeasurementEventRecorder::Colour;
    // One event is raised per call, with unchanged parts repeated in the old and new fields. The
    // first call changes only the flag, the second only the colour, and the third both in a single
    // event.
    EXPECT_EQ(recorder.mColours, (std::vector<C>{{false, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
                                                 {true, true, 0xFFFFFFFFu, 0xFF102030u},
                                                 {true, false, 0xFF102030u, 0u}}));
    EXPECT_FALSE(m.HasPreferredColor());
    EXPECT_EQ(m.GetPreferredColor().GetValue(), 0u);
}

TEST_F(MeasurementObject, RangeDigitsFollowOnlyTheirRangeMeasurement)
{
    // The counts are indexed by range: for measurement 5, range 0 has 1 digit and range 1 has 3.
    const auto m = ParseMeasurement(QStringLiteral("ID=\"2\" OutputFormatMode=\"4\" "
                                                   "RangeSettingsDigitsCounts=\"5|1:3\""));
    const auto range = ParseMeasurement(QStringLiteral("ID=\"5\" IsRange=\"1\""));
    const auto other = ParseMeasurement(QStringLiteral("ID=\"6\" IsRange=\"1\""));
    MeasurementEventRecorder recorder(*m);
    // These four calls must change nothing: the first names a measurement with the wrong ID, 6;
    // the second uses index 2, one past the two counts; the third is negative; and the fourth has
    // no measurement.
    m->ApplyRangeDigits(other.get(), 1);
    m->ApplyRangeDigits(range.get(), 2);
    m->ApplyRangeDigits(range.get(), -1);
    m->ApplyRangeDigits(nullptr, 0);
    EXPECT_EQ(m->GetPrecision(), 2.0);
    EXPECT_TRUE(recorder.mDigits.empty());
    m->ApplyRangeDigits(range.get(), 1);
    EXPECT_EQ(m->GetPrecision(), 3.0);
    // The event passes on the format mode from the datasheet, 4, along with the new count, 3.
    EXPECT_EQ(recorder.mDigits, (std::vector<std::pair<int32_t, int32_t>>{{4, 3}}));
}

// Counts the root's rename notices.
class RenameRecorder : public ZEventHandlerHost
{
public:
    explicit RenameRecorder(Halyx::IHalyx& root)
    {
        root.MeasurementNameChanged.AddHandler(MakeDelegate(this, &RenameRecorder::OnRenamed));
    }
    void OnRenamed(Halyx::IHalyx&, Halyx::MeasurementEventArgs& args)
    {
        mRenamed.push_back(args.mMeasurement);
    }
    // Pointers for comparison only; the recorder neither owns nor dereferences them.
    std::vector<Halyx::IMeasurement*> mRenamed;
};

TEST_F(MeasurementObject, RenamingRaisesTheRootEventOnlyForANewName)
{
    KorvoHardware::CreateInstance(true);
    {
        // The inner block ends the recorder and the measurement before the root they work with is
        // destroyed.
        RenameRecorder recorder(*KorvoHardware::GetInstance());
        KorvoMeasurement m;
        m.SetName(QStringLiteral("Speed"));
        // The name is already "Speed", so this second call must raise nothing and the list keeps
        // one entry.
        m.SetName(QStringLiteral("Speed"));
        EXPECT_EQ(m.GetName(), QStringLiteral("Speed"));
        EXPECT_EQ(recorder.mRenamed, std::vector<Halyx::IMeasurement*>{&m});
    }
    KorvoHardware::DestroyInstance();
    // With the root gone there is no event to raise, but the name must still be set.
    KorvoMeasurement m;
    m.SetName(QStringLiteral("Without root"));
    EXPECT_EQ(m.GetName(), QStringLiteral("Without root"));
}

TEST_F(MeasurementObject, UnitAndTypeSettersAndValueLabels)
{
    const auto m =
        ParseMeasurement(QStringLiteral("ID=\"1\" Values=\"Force:1:Position:2\" MeasType=\"Force\""));
    EXPECT_TRUE(m->SetMeasurementType(1000, QStringLiteral("Spin")));
    EXPECT_EQ(m->GetMeasurementTypeName(), QStringLiteral("Spin"));
    // For type 4 the given text is dropped and the custom name from the call before is kept, so a
    // name matters only with a type such as 1000.
    m->SetMeasurementType(4, QStringLiteral("ignored"));
    EXPECT_EQ(m->GetMeasurementType(), 4);
    EXPECT_EQ(m->GetCustomTypeName(), QStringLiteral("Spin"));
    // Both setters change the unit and the default unit together, so the two cannot drift apart. A
    // custom unit uses the number 0x8000 and keeps its text separately.
    m->SetUnit(1025);
    EXPECT_EQ(m->GetUnitType(), 1025);
    EXPECT_EQ(m->GetDefaultUnit(), 1025);
    m->SetCustomUnit(QStringLiteral("furlong"));
    EXPECT_EQ(m->GetUnitType(), 0x8000);
    EXPECT_EQ(m->GetDefaultUnit(), 0x8000);
    EXPECT_EQ(m->GetCustomUnitName(), QStringLiteral("furlong"));

    EXPECT_TRUE(m->SetValueLabel(1, QStringLiteral("Far")));
    // Two labels allow the indexes 0 and 1. Index 2 and index -1 are refused, and the final list
    // shows that a refused call adds no label.
    EXPECT_FALSE(m->SetValueLabel(2, QStringLiteral("Out")));
    EXPECT_FALSE(m->SetValueLabel(-1, QStringLiteral("Out")));
    QStringList labels;
    std::vector<double> values;
    bool custom = false;
    m->GetValueLabels(labels, values, custom);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Force"), QStringLiteral("Far")}));
}

TEST_F(MeasurementObject, ViewsAreTheMeasurementItself)
{
    KorvoMeasurement m;
    EXPECT_EQ(m.GetDataStreamProvider(), static_cast<Halyx::IDataStreamProvider*>(&m));
    EXPECT_EQ(m.GetCalibration(), static_cast<Halyx::ICalibration*>(&m));
    EXPECT_EQ(m.GetCalibrationInfo(), static_cast<Halyx::ICalibrationInfo*>(&m));
    EXPECT_FALSE(m.GetEUID().isNull());
    // Two measurements that were never opened from a file must already have different ids.
    EXPECT_NE(m.GetEUID(), KorvoMeasurement().GetEUID());
    // From here on the answers are those of a measurement without a datasheet or a sensor: -1,
    // null, empty or false.
    EXPECT_EQ(m.GetMacroType(), -1);
    EXPECT_EQ(m.GetSensor(), nullptr);
    EXPECT_EQ(m.GetChannelLabel(), QString());
    EXPECT_FALSE(m.GetChannelFlag());
    // Starts as true to show that the call clears it even when it returns false.
    bool fast = true;
    EXPECT_FALSE(m.CanUseHardwareTrigger(fast));
    EXPECT_FALSE(fast);
}

} // namespace
