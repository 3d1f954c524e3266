/*
 * Checks that several adapters linked into one chain work together, from stored values to a
 * consumer and back. Reads start at the data set and pass smoothing, unit conversion, negation and
 * an offset in the order of their ranks; edits run the other way through the inverses, and change
 * notices travel down to the consumer. One fixture uses a plain data set, the other a
 * measurement's run read through the adapter the measurement hands out. The linked adapters belong
 * to the tests, so they must be taken out of the chain before they or the upstream are destroyed.
 */
#include "data/UnitTableFixture.h"
#include "data/adapters/DataSetUpstream.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/measurements/MeasurementFixture.h"
#include "data/sets/DataSetFixture.h"

#include <cmath>

namespace ValueChainTest {

constexpr UnitType kMetre = 1280;
constexpr UnitType kCentimetre = 1281;

// The consumer end of a chain, ranked as a data input.
class Consumer : public ZDataAdapter
{
public:
    // The largest signed 32-bit number as rank keeps the consumer at the end of the chain, with
    // adapters of lower rank between it and the source.
    Consumer() : ZDataAdapter(2147483647u) {}
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Input; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override { descriptor = {}; }
    // The consumer belongs to the test and not to the chain.
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }
};

class ValueChainTest : public DataSetTest
{
protected:
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }
    void SetUp() override
    {
        DataSetTest::SetUp();
        // A run recorded in blocks of 7 values.
        mSet = MakeSet({}, {});
        for (int block = 0; block < 4; ++block) {
            std::vector<ZStoredValue> times;
            std::vector<ZStoredValue> values;
            for (int i = 0; i < 7; ++i) {
                // The index over the whole run: four blocks of 7 give 28 values at the times 0 to
                // 27.
                const int n = block * 7 + i;
                times.emplace_back(static_cast<double>(n));
                values.emplace_back(0.01 * n * n + std::cos(n));
            }
            ASSERT_EQ(mSet->AppendData(times, values), 0u);
        }
        mUpstream = std::make_unique<DataSetUpstream>(*mSet);
        mUnit.GetConverter().SetBaseUnit(kMetre);
        mUnit.GetConverter().SetConverterUnit(kCentimetre);
        // The consumer is joined to the source first, so the adapters added next have a link to be
        // placed in.
        mConsumer.SetUpstreamAdapter(mUpstream.get());
        // Added in any order at the consumer, each sinks to its rank.
        for (ZDataAdapter* adapter :
             std::initializer_list<ZDataAdapter*>{&mOffset, &mSmooth, &mNegate, &mUnit}) {
            mConsumer.AddUpstreamAdapter(adapter);
        }
    }
    void TearDown() override
    {
        // The adapters are the fixture's own, so they are unlinked rather than torn down.
        for (ZDataAdapter* adapter :
             std::initializer_list<ZDataAdapter*>{&mOffset, &mSmooth, &mNegate, &mUnit}) {
            adapter->RemoveFromChain();
        }
        // Once the adapters are out, the consumer lets go of the upstream, which must go before
        // the set it was built over.
        mConsumer.DisconnectUpstream();
        mUpstream.reset();
        mSet.reset();
        DataSetTest::TearDown();
    }

    // Reads the set past every adapter, so the values are in metres, neither smoothed nor shifted.
    std::vector<double> Stored() const
    {
        std::vector<double> out;
        for (uint32_t i = 0; i < mSet->GetCount(); ++i) {
            ZStoredValue v;
            mSet->GetValue(i, v);
            out.push_back(v.GetValue());
        }
        return out;
    }

    std::unique_ptr<ZDataSet> mSet;
    std::unique_ptr<DataSetUpstream> mUpstream;
    Consumer mConsumer;
    // An offset of 10, to be applied last on reading and taken off first on writing.
    ZAdapterOffset mOffset{DataAdapterType::Offset, 10.0};
    // Rank 20 and a window of 5, so a change spreads by two values each way.
    ZSmoothAdapter mSmooth{20, 5};
    ZQuickCalcAdapter mNegate{ZQuickCalcAdapter::kRank, 6};
    ZUnitConverterAdapter mUnit;
};

TEST_F(ValueChainTest, LinksSortByRankAndReadsComposeInChainOrder)
{
    std::vector<int32_t> types;
    // Walks from the consumer towards the source, so the adapter nearest the consumer comes first
    // in the list.
    for (ZDataAdapter* a = mConsumer.GetUpstream(); a != nullptr; a = a->GetUpstream()) {
        types.push_back(a->GetAdapterType());
    }
    // Offset, negation, unit, smoothing and then the source: the order of ranks, not the order in
    // which they were added.
    EXPECT_EQ(types, (std::vector<int32_t>{1007, 1006, 1003, 1010, 1000}));

    // Smoothed in the stored unit, shown in centimetres, negated, then shifted.
    ZSmoothAdapter alone(20, 5);
    // A second smoother with the same settings, linked straight to the source, gives the smoothed
    // values before the other steps. It is unlinked again before the whole chain is read.
    alone.SetUpstreamAdapter(mUpstream.get());
    std::vector<ZStoredValue> smoothed;
    uint32_t n = mSet->GetCount();
    ASSERT_EQ(alone.GetValues(0, n, smoothed), 0u);
    alone.DisconnectUpstream();
    std::vector<ZStoredValue> shown;
    n = mSet->GetCount();
    ASSERT_EQ(mConsumer.GetValues(0, n, shown), 0u);
    ASSERT_EQ(shown.size(), 28u);
    for (size_t i = 0; i < shown.size(); ++i) {
        // A smoothed 1.5 m becomes 150 cm, then -150, then -140. Negating after the offset would
        // give -160, so the order shows in the result.
        EXPECT_NEAR(shown[i].GetValue(), -(smoothed[i].GetValue() * 100.0) + 10.0, 1e-9) << i;
    }
}

TEST_F(ValueChainTest, AnEditTypedAtTheConsumerLandsInTheStoredUnit)
{
    // The steps are undone from the consumer's end: -140 less 10 is -150, negated 150, and in
    // metres 1.5. Smoothing has no inverse to apply, so this value is stored as it is.
    ASSERT_EQ(mConsumer.SetDataAtIndex(3, ZStoredValue(3.0), ZStoredValue(-140.0)), 0u);
    EXPECT_NEAR(Stored()[3], 1.5, 1e-12);
    ASSERT_EQ(mConsumer.AppendValue(ZStoredValue(28.0), ZStoredValue(60.0)), 0u);
    // 60 less 10 is 50, negated -50, which is -0.5 m.
    EXPECT_NEAR(Stored().back(), -0.5, 1e-12);
}

TEST_F(ValueChainTest, AnAppendReachesTheConsumerWidenedByTheSmoothingWindow)
{
    ChainListener listener(mConsumer);
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(28.0), ZStoredValue(1.0)), 0u);
    ASSERT_EQ(listener.mChanges.size(), 1u);
    // The new value has index 28. Half the window of 5 reaches back to 26, since those results now
    // include it, and nothing lies beyond 28.
    EXPECT_EQ(listener.mChanges[0].FirstIndex, 26);
    EXPECT_EQ(listener.mChanges[0].LastIndex, 28);
}

// The road the program takes: a measurement's run, recorded in blocks, read through the adapter the
// measurement hands out, with unit conversion, an offset and smoothing added at the consumer.
class ValueChainOverMeasurementTest : public MeasurementTest
{
protected:
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }
};

TEST_F(ValueChainOverMeasurementTest, ARunReadsAsADirectComputationAndEditsLandInItsUnit)
{
    const QUuid id = Add(1, 1);
    ZDataSet* set = mMeasurement->GetDataSet(id);
    // Keeps the run as recorded, in metres, for the direct computation.
    std::vector<double> stored;
    for (int block = 0; block < 3; ++block) {
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        for (int i = 0; i < 10; ++i) {
            const int n = block * 10 + i;
            // Times are half a unit apart, so index 4 lies at time 2.0, the one used by the edit
            // below.
            times.emplace_back(0.5 * n);
            values.emplace_back(std::sin(0.3 * n) + 0.02 * n);
            stored.push_back(std::sin(0.3 * n) + 0.02 * n);
        }
        ASSERT_EQ(set->AppendData(times, values), 0u);
    }
    // The measurement creates the adapter and the caller owns it.
    std::unique_ptr<ZDataSetAdapter> source(mMeasurement->CreateDataSetAdapter(id));
    ASSERT_NE(source, nullptr);
    Consumer consumer;
    consumer.SetUpstreamAdapter(source.get());
    ZAdapterOffset offset(DataAdapterType::Offset, 3.0);
    ZUnitConverterAdapter unit;
    unit.GetConverter().SetBaseUnit(kMetre);
    unit.GetConverter().SetConverterUnit(kCentimetre);
    ZSmoothAdapter smooth(20, 7);
    // Deliberately not in chain order; the ranks put smoothing next to the source.
    for (ZDataAdapter* adapter : std::initializer_list<ZDataAdapter*>{&smooth, &offset, &unit}) {
        consumer.AddUpstreamAdapter(adapter);
    }

    // Smoothing is linear in the values, so it commutes with the unit's scale: compare with the run
    // scaled first and smoothed by the calculation kernel's own weights.
    std::vector<ZStoredValue> shown;
    uint32_t n = 30;
    ASSERT_EQ(consumer.GetValues(0, n, shown), 0u);
    ASSERT_EQ(shown.size(), 30u);
    ZCalcSmoothingKernel kernel;
    ASSERT_TRUE(kernel.SetSpanAndMode(7, ZCalcSmoothingKernel::kSavitzkyGolay));
    // The kernel works on ZStoredValue, so the plain numbers are converted by the range
    // constructor.
    std::vector<ZStoredValue> run(stored.begin(), stored.end());
    for (int i = 0; i < 30; ++i) {
        int32_t before = 0;
        int32_t after = 0;
        // Gives how many values lie on each side of i, shifted at the ends of the run. At i = 0
        // nothing lies before, and at i = 15 there are three on each side.
        ASSERT_TRUE(kernel.GetWindowBounds(i, 30, before, after));
        const double expected =
            kernel.Apply(before, after, run.data() + (i - before), 7).GetValue() * 100.0 + 3.0;
        EXPECT_NEAR(shown[static_cast<size_t>(i)].GetValue(), expected, 1e-9) << i;
    }

    // 153 cm shown with the offset of 3 is 1.5 m stored.
    ASSERT_EQ(consumer.SetDataAtIndex(4, ZStoredValue(2.0), ZStoredValue(153.0)), 0u);
    ZStoredValue v;
    ASSERT_EQ(set->GetValue(4, v), 0u);
    EXPECT_NEAR(v.GetValue(), 1.5, 1e-12);

    // These adapters are locals, destroyed in reverse order of declaration and so before the
    // consumer and the source. Unlinking them first keeps the chain from pointing at an adapter
    // that is gone.
    for (ZDataAdapter* adapter : std::initializer_list<ZDataAdapter*>{&smooth, &offset, &unit}) {
        adapter->RemoveFromChain();
    }
    consumer.DisconnectUpstream();
}

} // namespace ValueChainTest
