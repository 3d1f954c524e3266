/*
 * Checks the behaviour shared by single-value sources, using an experimental constant as the
 * concrete one: which values are taken, when events are raised, conversion between units, symbols,
 * XML and deletion. Constants are mostly built directly on the stack, with a log attached that
 * records value and symbol events as text. The unit table is loaded once for the whole suite, and
 * the conversions rely on it. The counters behind the default symbols, the numeric locale and the
 * repository instance are shared by the whole process, so the tests that depend on them reset or
 * restore them.
 */
#include "data/sources/DataSourceFixture.h"

#include "data/UnitTableFixture.h"
#include "data/repository/ZDataRepository.h"
#include "data/sources/ZExperimentalConstant.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Metre and centimetre belong to one group and convert into each other, so 150 centimetres are
// stored as 1.5 metres. The second lies in another group and serves for conversions that must be
// refused.
constexpr UnitType kMetre = 1280;
constexpr UnitType kCentimetre = 1281;
constexpr UnitType kSecond = 256;

// Writes one line per value or symbol event of a single-value source.
class ValueLog : public ZEventHandlerHost
{
public:
    // Set-up done before the log is created leaves no lines, so tests attach it after the calls
    // whose events they do not want to see.
    explicit ValueLog(ZData::ISingleValueDataSource& source)
    {
        source.SingleValueChanged.AddHandler(MakeDelegate(this, &ValueLog::OnValue));
        source.DataSymbolChanged.AddHandler(MakeDelegate(this, &ValueLog::OnSymbol));
    }

    // Empties the log as well, so a later call reports just what was raised in between.
    QStringList Take()
    {
        QStringList lines = mLines;
        mLines.clear();
        return lines;
    }

private:
    // Writes the state before the number, which keeps an empty value apart from a stored zero:
    // "0:0" is a source without a value, "1:0" one that holds 0.
    static QString Text(const ZStoredValue& v)
    {
        return QStringLiteral("%1:%2").arg(v.GetState()).arg(v.GetValue());
    }
    void OnValue(ZData::ISingleValueDataSource& sender, ZData::ZSingleValueChangedEventArgs& args)
    {
        // Subscribers find the new value and display range in place.
        ZStoredValue now;
        sender.GetValue(now);
        // A first value of 5 gives "Value 0:0>1:5 now 1:5 range 5". The part after "now" is read
        // back from the sender, so an event raised before the value was stored would show the old
        // number there.
        mLines.append(QStringLiteral("Value %1>%2 now %3 range %4")
                          .arg(Text(args.mOldValue), Text(args.mNewValue), Text(now))
                          .arg(sender.GetDefaultMaximumDisplayValue()));
    }
    void OnSymbol(ZData::ISingleValueDataSource&, ZData::ZDataSymbolChangedEventArgs& args)
    {
        mLines.append(QStringLiteral("Symbol %1").arg(args.mSymbol.GetShape()));
    }

    QStringList mLines;
};

class SingleValueDataSourceTest : public testing::Test
{
protected:
    // Runs once before the first test of the suite; the tests share the loaded table.
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }

    // Reading succeeds even when the source holds nothing, so emptiness has to be judged from the
    // value and not from the code.
    static ZStoredValue ValueOf(ZExperimentalConstant& source)
    {
        ZStoredValue value;
        EXPECT_EQ(source.GetValue(value), DataErrorCode::NoError);
        return value;
    }

    // The element is appended to the caller's document so that the document's text contains it;
    // the round trip compares two such texts.
    static QDomElement SavedElement(QDomDocument& document, ZExperimentalConstant& source)
    {
        QDomElement element = document.createElement(QStringLiteral("DataSource"));
        document.appendChild(element);
        EXPECT_TRUE(source.Save(element));
        return element;
    }
};

TEST_F(SingleValueDataSourceTest, UnusableValuesAreIgnored)
{
    // Each flag is tried on its own with an ordinary 2.0 beside it, so the flag alone must be the
    // reason for ignoring the value.
    struct Case
    {
        const char* name;
        ZStoredValue value;
    } cases[] = {
        {"NaN", ZStoredValue(kNaN)},
        {"no value", ZStoredValue()},
        {"imaginary", ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0)},
        {"flag 0x10000000", ZStoredValue(0x10000000u, 2.0)},
        {"flag 0x20000000", ZStoredValue(0x20000000u, 2.0)},
        {"flag 0x40000000", ZStoredValue(0x40000000u, 2.0)},
        {"flag 0x80000000", ZStoredValue(0x80000000u, 2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A constant that holds no value keeps none.
        ZExperimentalConstant fresh(QUuid::createUuid(), true);
        ValueLog freshLog(fresh);
        // An ignored value still answers NoError. A caller cannot tell from the code that nothing
        // was stored.
        EXPECT_EQ(fresh.SetValue(c.value), DataErrorCode::NoError);
        EXPECT_TRUE(ValueOf(fresh).IsEmpty());
        EXPECT_TRUE(freshLog.Take().isEmpty());

        ZExperimentalConstant source(QUuid::createUuid(), true);
        source.SetValue(5.0);
        // Has to follow SetValue(5.0), which itself sets both display limits to 5 and the default
        // accuracy to 0. With -1 and 0.5 put in afterwards, an ignored value that still reset them
        // would be noticed; the maximum stays at the 5 from the first call.
        source.SetDefaultMinimumDisplayValue(-1.0);
        source.SetDefaultAccuracy(0.5);
        ValueLog log(source);
        EXPECT_EQ(source.SetValue(c.value), DataErrorCode::NoError);
        EXPECT_EQ(ValueOf(source).GetValue(), 5.0);
        EXPECT_EQ(source.GetDefaultMinimumDisplayValue(), -1.0);
        EXPECT_EQ(source.GetDefaultMaximumDisplayValue(), 5.0);
        EXPECT_EQ(source.GetDefaultAccuracy(), 0.5);
        EXPECT_TRUE(log.Take().isEmpty());
    }
}

TEST_F(SingleValueDataSourceTest, AcceptedValuesRaiseOncePerChange)
{
    struct Case
    {
        const char* name;
        // Given to one source in turn. The expected lines are those of the whole sequence, so 7.5
        // twice leaves one line and 5 followed by 0 leaves two.
        std::vector<double> values;
        QStringList expected;
    } cases[] = {
        // A source without a value takes 0 like any other number.
        {"zero on a fresh source", {0.0}, {"Value 0:0>1:0 now 1:0 range 0"}},
        {"same number twice", {7.5, 7.5}, {"Value 0:0>1:7.5 now 1:7.5 range 7.5"}},
        {"back to zero", {5.0, 0.0}, {"Value 0:0>1:5 now 1:5 range 5", "Value 1:5>1:0 now 1:0 range 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZExperimentalConstant source(QUuid::createUuid(), true);
        EXPECT_TRUE(ValueOf(source).IsEmpty());
        ValueLog log(source);
        for (double v : c.values) {
            EXPECT_EQ(source.SetValue(v), DataErrorCode::NoError);
        }
        EXPECT_EQ(log.Take(), c.expected);
        EXPECT_EQ(ValueOf(source).GetState(), uint32_t(ZStoredValue::StateValid));
        // Both display limits collapse onto the last value taken: after 5 and then 0, the minimum
        // is 0 just as the logged maximum is.
        EXPECT_EQ(source.GetDefaultMinimumDisplayValue(), c.values.back());
        EXPECT_EQ(source.GetDefaultAccuracy(), 0.0);
    }

    // Only the display range and the default accuracy follow the value; the chosen accuracy stays.
    ZExperimentalConstant accurate(QUuid::createUuid(), true);
    const ZDataToken token(QUuid::createUuid(), QUuid::createUuid(), 1000, kMetre);
    accurate.SetAccuracyType(1);
    accurate.SetMinAccuracy(0.01, 1);
    accurate.SetMaxAccuracy(0.02, 1);
    accurate.SetMinAccuracySourceToken(token);
    accurate.SetMaxAccuracySourceToken(token);
    // These three are set away from what the next value will leave: -3 and 30 both become 7.5, and
    // 0.5 becomes 0. The accuracy type, its limits and their source tokens, set above, must come
    // through unchanged.
    accurate.SetDefaultMinimumDisplayValue(-3.0);
    accurate.SetDefaultMaximumDisplayValue(30.0);
    accurate.SetDefaultAccuracy(0.5);
    accurate.SetValue(7.5);
    EXPECT_EQ(accurate.GetDefaultMinimumDisplayValue(), 7.5);
    EXPECT_EQ(accurate.GetDefaultMaximumDisplayValue(), 7.5);
    EXPECT_EQ(accurate.GetDefaultAccuracy(), 0.0);
    EXPECT_EQ(accurate.GetAccuracyType(), 1);
    EXPECT_EQ(accurate.GetMinAccuracy(1), 0.01);
    EXPECT_EQ(accurate.GetMaxAccuracy(1), 0.02);
    EXPECT_EQ(accurate.GetMinAccuracySourceToken(), token);
    EXPECT_EQ(accurate.GetMaxAccuracySourceToken(), token);

    // Without subscribers the value is stored all the same.
    ZExperimentalConstant quiet(QUuid::createUuid(), true);
    quiet.SetValue(3.0);
    EXPECT_EQ(ValueOf(quiet).GetValue(), 3.0);
}

TEST_F(SingleValueDataSourceTest, ValuesConvertBetweenUnits)
{
    ZExperimentalConstant source(QUuid::createUuid(), true);
    // Makes metre the base unit in which values are stored. The centimetre chosen next is just the
    // current unit, so plain GetValue keeps answering in metres.
    source.ApplyGenericTypeAndBaseUnit(5, kMetre, true, false, false);
    source.SetUnit(kCentimetre);
    ValueLog log(source);

    EXPECT_EQ(source.SetValueInCurrentUnit(150.0), DataErrorCode::NoError);
    EXPECT_DOUBLE_EQ(ValueOf(source).GetValue(), 1.5);
    // Drops the line of the first assignment, so the check after the refused one below sees
    // nothing but what followed.
    log.Take();

    struct Case
    {
        const char* name;
        UnitType unit; // 0: the current unit
        int32_t code;
        double expected;
    } reads[] = {
        {"current unit", 0, DataErrorCode::NoError, 150.0},
        {"base unit", kMetre, DataErrorCode::NoError, 1.5},
        {"another unit of the group", kCentimetre, DataErrorCode::NoError, 150.0},
        {"another group", kSecond, DataErrorCode::InvalidOperation, 1.5},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.name);
        ZStoredValue out;
        // 0 in the table selects the call that takes no unit; the other rows name theirs. With 1.5
        // metres stored, both the current unit and an explicit centimetre give 150.
        const int32_t code =
            c.unit == 0 ? source.GetValueInCurrentUnit(out) : source.GetValueInUnit(out, c.unit);
        // For a unit of another group the read fails, yet the output still receives the number in
        // the base unit, 1.5 here. Callers must look at the code before they use it.
        EXPECT_EQ(code, c.code);
        EXPECT_DOUBLE_EQ(out.GetValue(), c.expected);
    }

    // A refused unit leaves the stored 1.5 alone and raises nothing. The following 250 centimetres
    // are converted to 2.5 and raise exactly one event.
    EXPECT_EQ(source.SetValueInUnit(4.0, kSecond), DataErrorCode::InvalidOperation);
    EXPECT_DOUBLE_EQ(ValueOf(source).GetValue(), 1.5);
    EXPECT_TRUE(log.Take().isEmpty());
    EXPECT_EQ(source.SetValueInUnit(250.0, kCentimetre), DataErrorCode::NoError);
    EXPECT_DOUBLE_EQ(ValueOf(source).GetValue(), 2.5);
    EXPECT_EQ(log.Take().size(), 1);
}

TEST_F(SingleValueDataSourceTest, SymbolIsTakenOnceAndAnnouncedOnChange)
{
    // The default symbols come from counters shared by all sources. Resetting them before and
    // after drawing two symbols makes the source below receive the first of the pair.
    ZDataSymbol::ResetDefaultCounters();
    const ZDataSymbol first = ZDataSymbol::CreateNextDefault();
    const ZDataSymbol second = ZDataSymbol::CreateNextDefault();
    ZDataSymbol::ResetDefaultCounters();

    ZExperimentalConstant source(QUuid::createUuid(), true);
    ValueLog log(source);
    EXPECT_EQ(source.GetSymbol(), first);
    // The second read must return the same symbol without drawing another. The next default being
    // the second of the pair proves that one symbol was used up, and the empty log shows that
    // taking it is silent.
    EXPECT_EQ(source.GetSymbol(), first);
    EXPECT_EQ(ZDataSymbol::CreateNextDefault(), second);
    EXPECT_TRUE(log.Take().isEmpty());

    // The first assignment is announced even when it equals the symbol held.
    ZExperimentalConstant fresh(QUuid::createUuid(), true);
    ValueLog freshLog(fresh);
    // Announced as shape 6, the shape of a default-constructed symbol. The identical assignment
    // after it stays silent, and the different shape 2 is announced again.
    fresh.SetSymbol(ZDataSymbol());
    fresh.SetSymbol(ZDataSymbol());
    ZDataSymbol other;
    other.SetShape(2);
    fresh.SetSymbol(other);
    EXPECT_EQ(freshLog.Take(), QStringList({"Symbol 6", "Symbol 2"}));
}

TEST_F(SingleValueDataSourceTest, ConstantAnswers)
{
    ZExperimentalConstant user(QUuid::createUuid(), true);
    ZExperimentalConstant builtIn(QUuid::createUuid(), false);
    // The type is a plain field written directly; the constructor takes just the id and the
    // user-defined flag.
    builtIn.mConstantType = 4;
    EXPECT_TRUE(user.IsUserDefined());
    EXPECT_EQ(user.GetConstantType(), 0);
    EXPECT_FALSE(builtIn.IsUserDefined());
    EXPECT_EQ(builtIn.GetConstantType(), 4);

    ZData::IDataSource& source = user;
    EXPECT_EQ(source.GetDataSourceType(), 100);
    EXPECT_EQ(source.GetDataSourceCategory(), 0);
    EXPECT_EQ(source.GetDataType(), 1);
    EXPECT_EQ(source.GetDataGroup(), 5);
    EXPECT_TRUE(source.IsPlainCalculation());
    EXPECT_FALSE(source.HoldsSeries());
    EXPECT_FALSE(source.IsSampledSource());
    EXPECT_FALSE(source.IsRunParameter());
    EXPECT_FALSE(source.GetDataSetsTrackRuns());
    EXPECT_FALSE(source.IsCalculated());
    EXPECT_EQ(source.GetResolution(), 1e-8);
    // The casts matter because one object may have different addresses for its different bases;
    // both sides must be pointers of the same type.
    EXPECT_EQ(user.GetSingleValueInterface(), static_cast<ZData::ISingleValueDataSource*>(&user));
    EXPECT_EQ(ZSingleValueDataSource::FromDataSource(&source), static_cast<ZSingleValueDataSource*>(&user));
    TestSource measurement;
    // A source that is no single-value source gives null and not an error, so callers can use the
    // conversion as a test of kind.
    EXPECT_EQ(ZSingleValueDataSource::FromDataSource(&measurement), nullptr);

    // Only the repository's own calls change the unit of a constant.
    user.ApplyGenericTypeAndBaseUnit(5, kMetre, true, false, false);
    // All three calls are made through the general interface and are silently without effect:
    // generic type 5 and metre stay, and neither 6 with the second nor the custom "paces" gets
    // through.
    source.SetCustomUnitString("paces", false);
    source.SetGenericTypeAndBaseUnit(6, kSecond, true, false);
    source.SetGenericTypeWithCustomUnit(1000, "paces", false);
    EXPECT_EQ(source.GetGenericType(), 5);
    EXPECT_EQ(source.GetBaseUnit(), kMetre);
    EXPECT_EQ(source.GetUnit(), kMetre);
    EXPECT_FALSE(user.HasCustomUnitString());
}

TEST_F(SingleValueDataSourceTest, XmlRoundTrip)
{
    const char* savedLocale = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string restore = savedLocale != nullptr ? savedLocale : "C";
    // German number format uses a decimal comma. If saving or opening followed the C locale,
    // -0.125 could be written as "-0,125" or be read back wrongly.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    ZDataRepository::CreateInstance();
    StoredNamesScope storedNamesOff(false);

    struct Case
    {
        const char* name;
        bool userDefined;
        int constantType;
        double value;
        bool setSymbol;
    } cases[] = {
        {"built-in constant", false, 7, 6.02214076e23, true},
        {"user constant", true, 0, -0.125, false},
        {"user constant without value", true, 0, kNaN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZExperimentalConstant original(QUuid::createUuid(), c.userDefined);
        original.mConstantType = c.constantType;
        original.SetLongName("Avogadro");
        original.SetSymbolName("NA");
        original.ApplyGenericTypeAndBaseUnit(5, kMetre, true, false, false);
        // For the case without a value this passes NaN, which is ignored, so the original is saved
        // while it is still empty.
        original.SetValue(c.value);
        // Stays default-constructed when the case sets no symbol. The reopened constant must then
        // equal that default, since a symbol element is saved in every case.
        ZDataSymbol symbol;
        if (c.setSymbol) {
            symbol.SetShape(3);
            symbol.SetColor(ZColor(0xFF336699));
            original.SetSymbol(symbol);
        }

        QDomDocument document;
        const QDomElement element = SavedElement(document, original);
        EXPECT_EQ(element.attribute("IsUserDefined"), c.userDefined ? "TRUE" : "FALSE");
        EXPECT_FALSE(element.firstChildElement("DataSymbol").isNull());

        // The opened symbol is the constant's own: reading it takes nothing from the rotation.
        ZDataSymbol::ResetDefaultCounters();
        // Remembers which symbol comes next and then rewinds. If opening the copy or reading its
        // symbol drew from the counters, the same request afterwards would give a later one.
        const ZDataSymbol nextDefault = ZDataSymbol::CreateNextDefault();
        ZDataSymbol::ResetDefaultCounters();
        ZExperimentalConstant copy;
        ASSERT_TRUE(copy.Open(element));
        EXPECT_EQ(copy.GetSymbol(), symbol);
        EXPECT_EQ(ZDataSymbol::CreateNextDefault(), nextDefault);
        EXPECT_EQ(copy.GetEUID(), original.GetEUID());
        EXPECT_EQ(copy.IsUserDefined(), c.userDefined);
        EXPECT_EQ(copy.GetConstantType(), c.constantType);
        const ZStoredValue value = ValueOf(copy);
        // Opening always gives a real number; an empty value comes back as 0.
        EXPECT_EQ(value.GetState(), uint32_t(ZStoredValue::StateValid));
        EXPECT_EQ(value.GetValue(), std::isnan(c.value) ? 0.0 : c.value);
        // Names are stored names of a constant whose type has no template: formulas keep the symbol.
        EXPECT_EQ(copy.GetLongName(), QStringLiteral("Avogadro"));
        EXPECT_EQ(copy.GetSymbolName(), QStringLiteral("NA"));
        EXPECT_EQ(copy.GetBaseUnit(), kMetre);

        // Saving the copy gives the same element.
        QDomDocument again;
        SavedElement(again, copy);
        // Holds for the empty constant too: the original without a value and its copy holding 0
        // produce the same text.
        EXPECT_EQ(again.toString(), document.toString());
    }
    ZDataRepository::DestroyInstance();
    // The locale belongs to the whole process, so later tests would otherwise run with the German
    // number format.
    std::setlocale(LC_NUMERIC, restore.c_str());
}

TEST_F(SingleValueDataSourceTest, OpeningSparseOrBadElements)
{
    // Missing or unreadable attributes never make opening fail; they fall back to defaults. "2,5"
    // is not cut short to 2 but becomes 0, and a constant type of "x" becomes 0 as well. The
    // user-defined flag is accepted as "1" here, besides the "TRUE" that saving writes.
    struct Case
    {
        const char* name;
        const char* xml;
        bool userDefined;
        int constantType;
        double value;
        bool symbolAssigned;
    } cases[] = {
        {"older file with the value only", "<DataSource Value='2.5'/>", false, 0, 2.5, false},
        {"no value", "<DataSource IsUserDefined='1' ConstantType='12'/>", true, 12, 0.0, false},
        {"unreadable numbers",
         "<DataSource Value='2,5' ConstantType='x'><DataSymbol Shape='1'/></DataSource>", false, 0, 0.0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QString::fromUtf8(c.xml)));
        ZExperimentalConstant copy;
        ValueLog log(copy);
        ASSERT_TRUE(copy.Open(document.documentElement()));
        EXPECT_EQ(copy.IsUserDefined(), c.userDefined);
        EXPECT_EQ(copy.GetConstantType(), c.constantType);
        EXPECT_EQ(ValueOf(copy).GetState(), uint32_t(ZStoredValue::StateValid));
        EXPECT_EQ(ValueOf(copy).GetValue(), c.value);
        // The log was attached before Open, so an empty one shows that loading a value or a symbol
        // is not announced as a change.
        EXPECT_TRUE(log.Take().isEmpty());
        // Looked at just where the XML has a symbol. Asking a constant without one would hand it
        // the next default from the shared counters.
        if (c.symbolAssigned) {
            EXPECT_EQ(copy.GetSymbol().GetShape(), 1);
        }
    }
}

TEST_F(SingleValueDataSourceTest, DestroyedConstantTellsItsWatchers)
{
    struct Watcher : ZEventHandlerHost
    {
        void On(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args)
        {
            // Asking the sender during the event shows that it still answers as a constant, with
            // type 100, and not as a partly destroyed base.
            type = sender.GetDataSourceType();
            deleted = args.mSource;
            undoable = args.mUndoable;
            // A watcher still reads the constant as it lets go of it.
            ZSingleValueDataSource* single = ZSingleValueDataSource::FromDataSource(&sender);
            if (single != nullptr) {
                single->GetValue(value);
            }
        }
        int type = 0;
        ZStoredValue value;
        ZData::IDataSource* deleted = nullptr;
        // Starts as true so that the false expected below must have been delivered by the event.
        bool undoable = true;
    } watcher;
    auto constant = std::make_unique<ZExperimentalConstant>(QUuid::createUuid(), false);
    // Taken while the constant exists. After the reset it is compared as an address and no longer
    // used to reach the object.
    ZData::IDataSource* source = constant.get();
    constant->SetValue(2.5);
    constant->DataSourceDeleted.AddHandler(MakeDelegate(&watcher, &Watcher::On));
    // Destroys the constant and thereby raises the event. The 2.5 checked at the end was read
    // inside the handler, before the value was gone.
    constant.reset();
    EXPECT_EQ(watcher.type, 100);
    EXPECT_EQ(watcher.deleted, source);
    EXPECT_FALSE(watcher.undoable);
    EXPECT_EQ(watcher.value.GetValue(), 2.5);
}

} // namespace
