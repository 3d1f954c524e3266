/*
 * Checks an adapter that applies a function, chosen by a number, to the values read through it and
 * the inverse function to the values written through it. A chain puts the adapter over an upstream
 * that serves a data set: reads travel from the set to the adapter, edits travel back, and the
 * tests look at the set directly to see what was really stored. Numbers without a function, an
 * adapter without an upstream and values that cannot be calculated with are covered as well. The
 * rest concerns the chosen number itself: how it is saved, opened, cloned and used in naming.
 */
#include "data/adapters/DataSetUpstream.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/sets/DataSetFixture.h"

#include <QDomDocument>

#include <cmath>

namespace QuickCalcAdapterTest {

class QuickCalcAdapterTest : public DataSetTest
{
protected:
    // A chain of one quick calculation over a data set of the given values.
    struct Chain
    {
        // Members are initialised in the order they are declared, so mSet already owns the set
        // when mUpstream is built over it. The parameter has been moved from by then, which is why
        // the upstream is given *mSet.
        Chain(std::unique_ptr<ZDataSet> set, int32_t kind)
            : mSet(std::move(set)), mUpstream(*mSet), mAdapter(ZQuickCalcAdapter::kRank, kind)
        {
            mAdapter.SetUpstreamAdapter(&mUpstream);
        }
        // The body runs before the members are destroyed, so the adapter lets go of the upstream
        // while that still exists.
        ~Chain() { mAdapter.DisconnectUpstream(); }
        ZStoredValue Stored(uint32_t index) const
        {
            ZStoredValue v;
            mSet->GetValue(index, v);
            return v;
        }
        std::unique_ptr<ZDataSet> mSet;
        DataSetUpstream mUpstream;
        ZQuickCalcAdapter mAdapter;
    };
};

TEST_F(QuickCalcAdapterTest, EachKindReadsItsFunctionAndStoresItsInverse)
{
    constexpr double kTwoPi = 6.283185307179586;
    struct Case
    {
        // A row reads stored as read, then writes written and expects storedAfter. For kind 5 a
        // stored 2 reads as 0.25, one over its square, and writing 0.25 stores 2. For kind 1 a
        // stored -3 reads as 9, while writing 16 stores 4: the inverse takes the positive root.
        int32_t kind;
        double stored;
        double read;
        double written;
        double storedAfter;
    } cases[] = {
        {1, -3.0, 9.0, 16.0, 4.0},   {1, 2.0, 4.0, 16.0, 4.0},
        {2, -2.0, -8.0, -8.0, -2.0}, {3, 9.0, 3.0, 3.0, 9.0},
        {4, 4.0, 0.25, 0.5, 2.0},    {5, 2.0, 0.25, 0.25, 2.0},
        {6, 3.0, -3.0, 5.0, -5.0},   {7, std::exp(2.0), 2.0, 1.0, std::exp(1.0)},
        {9, 2.0, 10.0, 10.0, 2.0},   {10, kTwoPi, 1.0, 1.0, kTwoPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " over " << c.stored);
        Chain chain(MakeSet({0}, {c.stored}), c.kind);
        ZStoredValue v;
        ASSERT_EQ(chain.mAdapter.GetValue(0, v), 0u);
        EXPECT_NEAR(v.GetValue(), c.read, 1e-12);
        ASSERT_EQ(chain.mAdapter.SetDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(c.written)), 0u);
        EXPECT_NEAR(chain.Stored(0).GetValue(), c.storedAfter, 1e-12);
    }
}

TEST_F(QuickCalcAdapterTest, ANegativeRootReadsBackNegative)
{
    // The root of -4 has no real value. It reads as an imaginary value of magnitude 2, so GetValue
    // gives 2 while GetRealOrNaN gives NaN.
    Chain chain(MakeSet({0}, {-4.0}), 3);
    ZStoredValue v;
    ASSERT_EQ(chain.mAdapter.GetValue(0, v), 0u);
    EXPECT_TRUE(v.IsImaginary());
    EXPECT_DOUBLE_EQ(v.GetValue(), 2.0);
    EXPECT_TRUE(std::isnan(v.GetRealOrNaN()));
    // Squaring -2 gives 4 and loses the sign. The flag stored beside the 4 keeps it, so the next
    // read gives -2 where a plain 4 would read as 2.
    ASSERT_EQ(chain.mAdapter.SetDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(-2.0)), 0u);
    const ZStoredValue stored = chain.Stored(0);
    EXPECT_DOUBLE_EQ(stored.GetValue(), 4.0);
    EXPECT_NE(stored.GetAttribute() & ZStoredValue::kNegativeRootFlag, 0u);
    ASSERT_EQ(chain.mAdapter.GetValue(0, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), -2.0);
}

TEST_F(QuickCalcAdapterTest, EveryValueEditCarriesTheInverse)
{
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZQuickCalcAdapter&)> edit;
        // Where the edited value lies after the edit. The set starts with two values at 0 and 1,
        // so an append lands at 2, and an insert at -1 goes before both, at 0.
        uint32_t index;
    } cases[] = {
        {"modify",
         [](ZQuickCalcAdapter& a) { return a.ModifyDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(7.0)); },
         0},
        {"at independent",
         [](ZQuickCalcAdapter& a) {
             return a.SetDataAtIndependentValue(ZStoredValue(1.0), ZStoredValue(7.0));
         },
         1},
        {"append", [](ZQuickCalcAdapter& a) { return a.AppendValue(ZStoredValue(5.0), ZStoredValue(7.0)); },
         2},
        {"insert",
         [](ZQuickCalcAdapter& a) { return a.InsertDataAtIndex(0, ZStoredValue(-1.0), ZStoredValue(7.0)); },
         0},
        {"append block",
         [](ZQuickCalcAdapter& a) { return a.AppendData({ZStoredValue(5.0)}, {ZStoredValue(7.0)}); }, 2},
        {"insert block",
         [](ZQuickCalcAdapter& a) {
             return a.InsertDataBlockAtIndex(0, {ZStoredValue(-1.0)}, {ZStoredValue(7.0)});
         },
         0},
        {"replace",
         [](ZQuickCalcAdapter& a) { return a.ReplaceData(1, {ZStoredValue(1.0)}, {ZStoredValue(7.0)}); }, 1},
        {"replace values",
         [](ZQuickCalcAdapter& a) { return a.ReplaceDependentData(1, {ZStoredValue(7.0)}); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inserts and appends shift the indexes, so each edit gets a fresh chain. Kind 6 negates
        // and is its own inverse: 7 written is -7 stored.
        Chain chain(MakeSet({0, 1}, {1.0, 2.0}), 6);
        ASSERT_EQ(c.edit(chain.mAdapter), 0u);
        EXPECT_DOUBLE_EQ(chain.Stored(c.index).GetValue(), -7.0);
    }
    // Texts are not transformed either way.
    Chain chain(MakeSet({0}, {1.0}), 6);
    ZStoredString text;
    ZStoredString direct;
    ASSERT_EQ(chain.mAdapter.GetText(0, text), 0u);
    chain.mSet->GetText(0, direct);
    EXPECT_EQ(text.GetText(), direct.GetText());
}

TEST_F(QuickCalcAdapterTest, KindsWithoutAProcessorAnswerInvalidValueAndChangeNothing)
{
    // One gap between the working kinds and three values outside 1 to 10.
    for (int32_t kind : {8, -1, 0, 11}) {
        SCOPED_TRACE(kind);
        Chain chain(MakeSet({0, 1}, {3.0, 4.0}), kind);
        ZStoredValue v;
        // The status is 12, yet the upstream's 3 is still delivered in v. The block read below
        // reports success for the same kinds, and a write stores its value as given.
        EXPECT_EQ(chain.mAdapter.GetValue(0, v), 12u);
        EXPECT_DOUBLE_EQ(v.GetValue(), 3.0);
        EXPECT_EQ(chain.mAdapter.GetCount(), 2u);
        std::vector<ZStoredValue> block;
        uint32_t n = 2;
        EXPECT_EQ(chain.mAdapter.GetValues(0, n, block), 0u);
        ASSERT_EQ(chain.mAdapter.SetDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(9.0)), 0u);
        EXPECT_DOUBLE_EQ(chain.Stored(0).GetValue(), 9.0);
    }
    // The kind is a working one here, so the 8 comes from the missing upstream alone.
    ZQuickCalcAdapter unlinked(ZQuickCalcAdapter::kRank, 1);
    EXPECT_EQ(unlinked.SetDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(1.0)), 8u);
    ZStoredValue v;
    EXPECT_EQ(unlinked.GetValue(0, v), 8u);
}

TEST_F(QuickCalcAdapterTest, UnusableValuesPassEveryProcessor)
{
    const ZStoredValue flagged = ZStoredValue::FromRaw(ZStoredValue::StateValid | 0x10000000u, 4.0);
    const ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 3.0);
    // Kinds 1 and 5 are left out because they square, and squaring accepts an imaginary value; 8
    // has no function to test.
    for (int32_t kind : {2, 3, 4, 6, 7, 9, 10}) {
        SCOPED_TRACE(kind);
        ZQuickCalcAdapter adapter(ZQuickCalcAdapter::kRank, kind);
        for (ZStoredValue v : {flagged, imaginary, ZStoredValue(), ZStoredValue(std::nan(""))}) {
            // TransformValue works in place, so the state is copied first. The attributes are
            // compared and not the numbers, since NaN never equals itself.
            const ZStoredValue before = v;
            adapter.TransformValue(v);
            EXPECT_EQ(v.GetAttribute(), before.GetAttribute());
        }
    }
    // Squaring kinds take imaginary values too: i·3 squared is -9.
    ZQuickCalcAdapter square(ZQuickCalcAdapter::kRank, 1);
    ZStoredValue v = imaginary;
    square.TransformValue(v);
    EXPECT_FALSE(v.IsImaginary());
    EXPECT_DOUBLE_EQ(v.GetValue(), -9.0);
    ZQuickCalcAdapter log(ZQuickCalcAdapter::kRank, 7);
    ZStoredValue negative(-1.0);
    log.TransformValue(negative);
    EXPECT_TRUE(std::isnan(negative.GetRealOrNaN()) || negative.IsEmpty());
}

TEST_F(QuickCalcAdapterTest, KindSurvivesParameterSaveOpenAndClone)
{
    ZQuickCalcAdapter adapter;
    EXPECT_EQ(adapter.GetRank(), 75u);
    adapter.SetParameter1(QVariant(9));
    // Setting the parameter selects the function at once: 2 reads as 10, as in the table of kinds
    // above.
    ZStoredValue v(2.0);
    adapter.TransformValue(v);
    EXPECT_DOUBLE_EQ(v.GetValue(), 10.0);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataAdapter"));
    ASSERT_TRUE(adapter.Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("QuickCalcType")), QStringLiteral("9"));
    ZQuickCalcAdapter opened;
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetKind(), 9);
    std::unique_ptr<ZDataAdapter> clone(opened.Clone());
    ZDataAdapterDescriptor d;
    clone->GetDescriptor(d);
    EXPECT_EQ(d.mAdapterType, 1006);
    EXPECT_EQ(d.mParameter1.toInt(), 9);
    // Text that is no number does not make Open fail. The kind falls back to 0, which has no
    // function, and the 9 opened before is not kept.
    element.setAttribute(QStringLiteral("QuickCalcType"), QStringLiteral("x"));
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetKind(), 0);
}

TEST_F(QuickCalcAdapterTest, NamesAreTheSourceNameButForAFullLogarithmName)
{
    const QString name = QStringLiteral("Force");
    // Only kind 7 asked with true gives an empty name; with false it returns the source name like
    // the others.
    EXPECT_EQ(ZQuickCalcAdapter::BuildQuickCalcName(7, name, true), QString());
    EXPECT_EQ(ZQuickCalcAdapter::BuildQuickCalcName(7, name, false), name);
    EXPECT_EQ(ZQuickCalcAdapter::BuildQuickCalcName(1, name, true), name);
    EXPECT_EQ(ZQuickCalcAdapter::BuildQuickCalcName(1, name, false), name);
}

} // namespace QuickCalcAdapterTest
