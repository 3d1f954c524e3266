/*
 * Checks an adapter that shows stored metres as centimetres and turns edited centimetres back into
 * metres. The fixture stacks a data set of three values, an upstream over it and the adapter;
 * tests read through the adapter and look at the set itself for what was stored. Typed text is
 * converted as well unless it is no number or the source holds text. Units that cannot be
 * converted into each other, empty and imaginary values and errors from upstream must pass
 * unconverted. Conversion needs the unit table, which is loaded before the first test.
 */
#include "core/locale/ZLocaleSettings.h"
#include "data/UnitTableFixture.h"
#include "data/adapters/DataSetUpstream.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/sets/DataSetFixture.h"

#include <QDomDocument>

#include <cmath>
#include <functional>

namespace UnitConverterAdapterTest {

constexpr UnitType kMetre = 1280;
constexpr UnitType kCentimetre = 1281;
// Belongs to another group than the two lengths, so no conversion exists between them.
constexpr UnitType kSecond = 256;

class UnitConverterAdapterTest : public DataSetTest
{
protected:
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }

    void SetUp() override
    {
        // The base fixture is set up before Build makes a set, and TearDown runs the other way
        // round.
        DataSetTest::SetUp();
        Build();
    }
    void TearDown() override
    {
        Unbuild();
        DataSetTest::TearDown();
    }
    // Also called by a test in mid-run to start again from fresh values. The adapter is a member
    // that lives on, so Unbuild must have unlinked it before.
    void Build()
    {
        mSet = MakeSet({0, 1, 2}, {1.5, 2.0, 0.25});
        mUpstream = std::make_unique<DataSetUpstream>(*mSet);
        mAdapter.GetConverter().SetBaseUnit(kMetre);
        mAdapter.GetConverter().SetConverterUnit(kCentimetre);
        mAdapter.SetUpstreamAdapter(mUpstream.get());
    }
    void Unbuild()
    {
        // Taken down from the consumer's end: the adapter lets go of the upstream, which then goes
        // before the set it was built over.
        mAdapter.DisconnectUpstream();
        mUpstream.reset();
        mSet.reset();
    }

    // Reads the set and not the adapter, so the result is in metres.
    double Stored(uint32_t index) const
    {
        ZStoredValue v;
        EXPECT_EQ(mSet->GetValue(index, v), 0u);
        return v.GetValue();
    }

    std::unique_ptr<ZDataSet> mSet;
    std::unique_ptr<DataSetUpstream> mUpstream;
    ZUnitConverterAdapter mAdapter;
};

TEST_F(UnitConverterAdapterTest, EveryValueReadIsShownInTheConverterUnit)
{
    ZStoredValue v;
    ASSERT_EQ(mAdapter.GetValue(0, v), 0u);
    // The stored 1.5 m times 100.
    EXPECT_DOUBLE_EQ(v.GetValue(), 150.0);
    ASSERT_EQ(mAdapter.GetLastValue(v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 25.0);
    int index = -1;
    // The independent value is looked up as given: 1.0 finds index 1 and only the value found
    // there is converted. FindIndex differs, as it converts what it searches for.
    ASSERT_EQ(mAdapter.GetValueAtIndependent(ZStoredValue(1.0), index, v), 0u);
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(v.GetValue(), 200.0);
    std::vector<ZStoredValue> block;
    uint32_t n = 3;
    ASSERT_EQ(mAdapter.GetValues(0, n, block), 0u);
    ASSERT_EQ(block.size(), 3u);
    EXPECT_DOUBLE_EQ(block[1].GetValue(), 200.0);
    EXPECT_DOUBLE_EQ(block[2].GetValue(), 25.0);
    ZStoredValue transformed(2.0);
    mAdapter.TransformValue(transformed);
    EXPECT_DOUBLE_EQ(transformed.GetValue(), 200.0);
    // An upstream error converts nothing.
    EXPECT_EQ(mAdapter.GetValue(7, v), 2u);
}

TEST_F(UnitConverterAdapterTest, ValuesEditedThroughItAreStoredInTheBaseUnit)
{
    const ZStoredValue t(9.0);
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZUnitConverterAdapter&)> edit;
        // Where the edited value lies afterwards: appends land at 3, behind the three stored
        // values, and the insert at -1 lands at 0.
        uint32_t index;
    } cases[] = {
        {"set",
         [](ZUnitConverterAdapter& a) { return a.SetDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(150.0)); },
         0},
        {"modify",
         [](ZUnitConverterAdapter& a) {
             return a.ModifyDataAtIndex(1, ZStoredValue(1.0), ZStoredValue(150.0));
         },
         1},
        {"at independent",
         [](ZUnitConverterAdapter& a) {
             return a.SetDataAtIndependentValue(ZStoredValue(2.0), ZStoredValue(150.0));
         },
         2},
        {"append", [t](ZUnitConverterAdapter& a) { return a.AppendValue(t, ZStoredValue(150.0)); }, 3},
        {"insert",
         [](ZUnitConverterAdapter& a) {
             return a.InsertDataAtIndex(0, ZStoredValue(-1.0), ZStoredValue(150.0));
         },
         0},
        {"append block",
         [](ZUnitConverterAdapter& a) { return a.AppendData({ZStoredValue(10.0)}, {ZStoredValue(150.0)}); },
         3},
        {"replace",
         [](ZUnitConverterAdapter& a) {
             return a.ReplaceData(1, {ZStoredValue(1.0)}, {ZStoredValue(150.0)});
         },
         1},
        {"replace values",
         [](ZUnitConverterAdapter& a) { return a.ReplaceDependentData(2, {ZStoredValue(150.0)}); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Edits before this one may have moved or added values, so every case starts from the same
        // three.
        Unbuild();
        Build();
        ASSERT_EQ(c.edit(mAdapter), 0u);
        // 150 cm must arrive as 1.5 m whichever method carried it.
        EXPECT_DOUBLE_EQ(Stored(c.index), 1.5);
    }
}

TEST_F(UnitConverterAdapterTest, TypedTextGoesUpstreamInTheBaseUnitWithTheDecimalsItNeeds)
{
    // The decimal point is a setting shared by the whole process. It is fixed here so that 150.25
    // is read the same under any locale, and put back at the end.
    const QString kept = ZLocaleSettings::GetInstance().GetDecimalPoint();
    ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
    ASSERT_EQ(mAdapter.SetStringDataAtIndex(0, ZStoredValue(0.0), ZStoredString(QStringLiteral("150.25"))),
              0u);
    // Dividing by 100 needs four decimals where two were typed; keeping two would have stored
    // 1.50.
    EXPECT_EQ(mUpstream->mLastText.GetText(), QStringLiteral("1.5025"));
    EXPECT_DOUBLE_EQ(Stored(0), 1.5025);
    // Not a number, or a text source: passed as typed.
    mAdapter.AppendStringValue(ZStoredValue(5.0), ZStoredString(QStringLiteral("abc")));
    EXPECT_EQ(mUpstream->mLastText.GetText(), QStringLiteral("abc"));
    // With this kind of source even a number is passed on as typed: 300 stays 300 and does not
    // become 3.
    mAdapter.SetSourceDataKind(2);
    mAdapter.ModifyStringDataAtIndex(1, ZStoredValue(1.0), ZStoredString(QStringLiteral("300")));
    EXPECT_EQ(mUpstream->mLastText.GetText(), QStringLiteral("300"));
    // Texts read are not converted.
    ZStoredString text;
    ASSERT_EQ(mAdapter.GetText(0, text), 0u);
    ZStoredString direct;
    mSet->GetText(0, direct);
    EXPECT_EQ(text.GetText(), direct.GetText());
    ZLocaleSettings::GetInstance().SetDecimalPoint(kept);
}

TEST_F(UnitConverterAdapterTest, ValuesPassUnchangedWhenNothingConverts)
{
    // Units of two groups: the converter is inactive.
    ZUnitConverterAdapter other;
    other.GetConverter().SetBaseUnit(kMetre);
    other.GetConverter().SetConverterUnit(kSecond);
    other.SetUpstreamAdapter(mUpstream.get());
    ZStoredValue v;
    // The read still succeeds and gives the stored 1.5; an inactive converter is not an error.
    ASSERT_EQ(other.GetValue(0, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 1.5);
    other.DisconnectUpstream();
    // The upstream served another adapter for a while, so the fixture's own is linked to it again.
    mAdapter.SetUpstreamAdapter(mUpstream.get());

    // Empty and imaginary values are not real numbers to convert.
    ZStoredValue empty;
    mAdapter.TransformValue(empty);
    EXPECT_TRUE(empty.IsEmpty());
    ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0);
    // The magnitude stays 2 and does not become 200, and the value remains imaginary.
    mAdapter.ToShown(imaginary);
    EXPECT_TRUE(imaginary.IsImaginary());
    EXPECT_EQ(imaginary.GetValue(), 2.0);
}

TEST_F(UnitConverterAdapterTest, SearchesLookInTheBaseUnitAndUnlinkedAdaptersAnswerAsTheBase)
{
    // The independent values are 0, 1, 2: 100 shown is 1 stored.
    EXPECT_EQ(mAdapter.FindIndex(ZStoredValue(100.0), false, true), 1);
    ZUnitConverterAdapter unlinked;
    ZStoredValue v;
    // Without an upstream a search finds nothing, and reads and edits answer 8.
    EXPECT_EQ(unlinked.FindIndex(ZStoredValue(1.0), false, false), -1);
    EXPECT_EQ(unlinked.GetValue(0, v), 8u);
    EXPECT_EQ(unlinked.SetDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(1.0)), 8u);
}

TEST_F(UnitConverterAdapterTest, SavedUnitsOpenIntoACopyThatConvertsTheSame)
{
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataAdapter"));
    ASSERT_TRUE(mAdapter.Save(element));
    // Units are saved as their numbers in decimal text.
    EXPECT_EQ(element.attribute(QStringLiteral("ConverterBaseUnit")), QStringLiteral("1280"));
    EXPECT_EQ(element.attribute(QStringLiteral("ConverterConverterUnit")), QStringLiteral("1281"));
    // Starts without the fixture's units, so the converted read further down proves that they came
    // from the element and went on into the clone.
    ZUnitConverterAdapter opened;
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetRank(), 50u);
    // The caller owns the clone.
    std::unique_ptr<ZDataAdapter> clone(opened.Clone());
    clone->SetUpstreamAdapter(mUpstream.get());
    ZStoredValue v;
    ASSERT_EQ(clone->GetValue(0, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 150.0);
    // The clone is unlinked while the upstream still exists; the fixture destroys that later.
    clone->DisconnectUpstream();
    ZDataAdapterDescriptor d;
    opened.GetDescriptor(d);
    EXPECT_EQ(d.mAdapterType, 1003);
    EXPECT_EQ(d.mParameter1.toInt(), kMetre);
    EXPECT_EQ(d.mParameter2.toInt(), kCentimetre);
}

} // namespace UnitConverterAdapterTest
