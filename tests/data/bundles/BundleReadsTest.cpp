/*
 * Checks what a bundle answers when it is asked about an input by index: one that does not exist,
 * one without a source, and connected ones with different adapters in their chain. The tests add a
 * series, attach it to the bundle and query it by position, so the first source attached is input
 * 0. Adapters added afterwards change what the same queries return. Loops over several set-ups
 * call Renew first, so that index 0 means the current row's series. The last two tests ask the
 * same kind of questions of a one-input bundle and through the bundle interface.
 */
#include "data/bundles/InputSettingsFixture.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/api/ISingleValueDataSource.h"

#include <functional>

namespace BundleReadsTest {

using InputSettingsFixture::SettingsTest;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class BundleReadsTest : public SettingsTest
{
};

TEST_F(BundleReadsTest, QueriesOfAnInputPastTheInputsAnswerTheirNeutralValue)
{
    mBundle->Attach(AddSeries({0, 1}, {1, 2}));
    // One series is attached as input 0, so 1 is the first index out of range, where an off-by-one
    // check would show.
    const uint32_t bad = 1;
    struct Case
    {
        const char* name;
        // Returns true when the query gave its neutral answer, so queries with quite different
        // signatures fit into one table.
        std::function<bool()> neutral;
    };
    // Neutral does not mean false everywhere: a missing input counts as hidden and as having no
    // source, and resetting its accuracy returns 1. Reads that report a status return 6 here,
    // where a successful read returns 0.
    const Case cases[] = {
        {"value",
         [&] {
             ZStoredValue v;
             return mBundle->GetInputValue(bad, 0, v) == 6u;
         }},
        {"text",
         [&] {
             ZStoredString t;
             return mBundle->GetInputValueText(bad, 0, t) == 6u;
         }},
        {"values",
         [&] {
             // Starts at 2 so that the check for 0 proves the count was reset and not merely left
             // alone. The texts case does the same.
             uint32_t n = 2;
             std::vector<ZStoredValue> out;
             return mBundle->GetInputValues(bad, 0, n, out) == 6u && n == 0;
         }},
        {"texts",
         [&] {
             uint32_t n = 2;
             std::vector<ZStoredString> out;
             return mBundle->GetInputValueTexts(bad, 0, n, out) == 6u && n == 0;
         }},
        {"empty test",
         [&] {
             bool all = false;
             return mBundle->AreInputValuesEmpty(bad, 0, 1, all) == 6u;
         }},
        {"count", [&] { return mBundle->GetInputValueCount(bad) == 0u; }},
        {"has source", [&] { return !mBundle->InputHasSource(bad) && mBundle->InputHasNoSource(bad); }},
        {"hidden", [&] { return mBundle->IsInputSourceHidden(bad); }},
        {"connected", [&] { return !mBundle->IsInputConnected(bad) && !mBundle->IsInputSorted(bad); }},
        {"range",
         [&] {
             double a = 0, b = 0;
             return mBundle->GetInputDisplayRange(bad, a, b) == 6u;
         }},
        {"live",
         [&] {
             ZStoredValue a, b;
             return mBundle->GetInputLiveValue(bad, a, b) == 6u;
         }},
        {"stats range",
         [&] {
             // Both limits start with a value, so finding them empty shows that the failed query
             // cleared them.
             ZStoredValue a(1.0), b(2.0);
             bool missing = false;
             return mBundle->GetInputStatsRange(bad, a, b, missing) == 6u && a.IsEmpty() && b.IsEmpty();
         }},
        {"tokens",
         [&] {
             return mBundle->GetInputDataTokenAt(bad) == ZDataToken() &&
                    mBundle->GetInputRecoverableToken(bad, true) == ZDataToken() &&
                    mBundle->GetInputSourceToken(bad) == ZDataToken();
         }},
        {"unit", [&] { return mBundle->GetInputUnit(bad) == UnitCode::None; }},
        {"names", [&] { return mBundle->GetInputName(bad, 1, 4).isEmpty(); }},
        {"offsets",
         [&] {
             return mBundle->GetInputZeroOffset(bad) == 0.0 && mBundle->GetInputTimeOffset(bad) == 0.0 &&
                    !mBundle->HasInputOffset(bad) && mBundle->GetInputOffset(bad) == 0.0;
         }},
        {"source objects",
         [&] {
             return mBundle->GetInputSourceType(bad) == 0u && mBundle->GetInputDataSource(bad) == nullptr &&
                    mBundle->GetInputDataInfo(bad) == nullptr &&
                    mBundle->GetInputSourceObject(bad) == nullptr &&
                    mBundle->GetInputSensorMeasurement(bad) == nullptr;
         }},
        {"kinds",
         [&] { return !mBundle->IsInputSourceMissingOrMeasurement(bad) && !mBundle->IsInputDateTime(bad); }},
        {"accuracy reset", [&] { return mBundle->ResetInputAccuracy(bad) == 1u; }},
        {"statistics",
         [&] {
             // Filled with a finished-looking result first. The query has no status to return, so
             // clearing these fields is how a caller learns that there are no statistics.
             ZDataStatsResult stats;
             stats.mComplete = true;
             stats.mPercent = 50;
             stats.mStatistics[0].SetValidFlag(true);
             mBundle->GetInputStatistics(bad, stats);
             return !stats.mComplete && stats.mPercent == 0 && !stats.mStatistics[0].IsValid();
         }},
        {"adapter",
         [&] {
             // When the bundle refuses an adapter it stays the caller's, so the unique_ptr keeps
             // it and frees it. Where the index is valid, the tests hand over a plain pointer and
             // do not delete it.
             auto adapter = std::make_unique<ZSmoothAdapter>(200, 5);
             return !mBundle->AddInputAdapter(bad, adapter.get());
         }},
    };
    for (const Case& c : cases) {
        // An expectation, not an assertion, so that one wrong answer does not hide the cases after
        // it; the name tells them apart.
        EXPECT_TRUE(c.neutral()) << c.name;
    }
}

TEST_F(BundleReadsTest, AConnectedInputReadsItsDataSetThroughItsChain)
{
    ZDataSet* dataSet = AddSeries({0, 1, 2}, {1, 2, 4});
    mBundle->Attach(dataSet);
    // Attaching null still creates an input. Index 1 now exists without a source, which is a
    // different state from an index past the end.
    mBundle->Attach(nullptr);
    EXPECT_TRUE(mBundle->InputHasSource(0));
    EXPECT_TRUE(mBundle->IsInputConnected(0));
    EXPECT_FALSE(mBundle->IsInputConnected(1));
    EXPECT_EQ(mBundle->GetInputSourceType(0), static_cast<uint32_t>(DataMeasSourceType::SenseAndControl));
    EXPECT_TRUE(mBundle->IsInputSourceMissingOrMeasurement(0));
    // An existing input without a source counts as missing, while the table above expects false
    // for an index out of range.
    EXPECT_TRUE(mBundle->IsInputSourceMissingOrMeasurement(1));
    EXPECT_FALSE(mBundle->IsInputSingleValueSource(0));
    EXPECT_EQ(mBundle->GetInputDataInfo(0), dataSet);
    EXPECT_EQ(mBundle->GetInputSourceObject(0), dataSet->GetDataMeasurement());
    EXPECT_EQ(mBundle->GetInputRecoverableToken(0, false), dataSet->GetDataToken());
    // The source token names the measurement and leaves the data set id null, unlike the
    // recoverable token, which equals the token of the data set itself.
    EXPECT_EQ(mBundle->GetInputSourceToken(0).GetDataSourceID(), dataSet->GetDataMeasurement()->GetEUID());
    EXPECT_TRUE(mBundle->GetInputSourceToken(0).GetDataSetID().isNull());
    EXPECT_EQ(Values(0), (std::vector<double>{1, 2, 4}));
    ZStoredString text;
    EXPECT_EQ(mBundle->GetInputValueText(0, 2, text), 0u);
    EXPECT_FALSE(text.IsEmpty());
}

TEST_F(BundleReadsTest, TheChainsLinksShowInTheInputsQueries)
{
    struct Case
    {
        const char* name;
        // A function, not a ready adapter, so that an adapter is built only when its row runs and
        // goes to that row's bundle.
        std::function<ZDataAdapter*()> make;
        bool plain;
        int32_t smoothing;
        bool hasOffset;
        double offset;
        double timeOffset;
    };
    // An adapter shows up only in the queries meant for its kind. The start time is an offset
    // adapter too, but its type OffsetC makes it appear as time offset alone: the chain still
    // counts as plain and the input reports no user offset.
    const Case cases[] = {
        {"nothing", [] { return nullptr; }, true, 0, false, 0.0, 0.0},
        {"quick calculation", [] { return new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 1); }, false, 0,
         false, 0.0, 0.0},
        {"smoothing", [] { return new ZSmoothAdapter(200, 7); }, false, 7, false, 0.0, 0.0},
        {"user offset", [] { return new ZAdapterOffset(DataAdapterType::Offset, 2.5); }, false, 0, true, 2.5,
         0.0},
        {"start time", [] { return new ZAdapterOffset(DataAdapterType::OffsetC, 1.7e9); }, true, 0, false,
         0.0, 1.7e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        mBundle->Attach(AddSeries({0, 1}, {1, 2}));
        // The row named nothing returns null and leaves the chain as attaching made it, which
        // gives the baseline.
        if (ZDataAdapter* adapter = c.make()) {
            ASSERT_TRUE(mBundle->AddInputAdapter(0, adapter));
        }
        EXPECT_EQ(mBundle->InputHasPlainChain(0), c.plain);
        EXPECT_EQ(mBundle->GetInputSmoothingWidth(0), c.smoothing);
        EXPECT_EQ(mBundle->HasInputOffset(0), c.hasOffset);
        // Exact comparison is fine here, since the offset is handed back as it was given and not
        // calculated.
        EXPECT_EQ(mBundle->GetInputOffset(0), c.offset);
        EXPECT_EQ(mBundle->GetInputTimeOffset(0), c.timeOffset);
    }
}

TEST_F(BundleReadsTest, SortedInputsAreTheConnectedOnesWithIncreasingValues)
{
    struct Case
    {
        std::vector<double> values;
        bool sorted;
    };
    // Sorted means strictly increasing: in the last row the two equal values 3 and 3 are enough to
    // make it false.
    const Case cases[] = {{{1, 2, 4}, true}, {{1, 4, 2}, false}, {{3, 3, 4}, false}};
    for (const Case& c : cases) {
        Renew();
        mBundle->Attach(AddSeries({0, 1, 2}, c.values));
        // The middle value is 2, 4 or 3 depending on the row, so it identifies the one that
        // failed.
        EXPECT_EQ(mBundle->IsInputSorted(0), c.sorted) << c.values[1];
    }
    // With reference caches the input reads what alignment wrote, in its own order.
    mBundle->GetInputAt(0)->CreateReferenceCaches(false);
    EXPECT_FALSE(mBundle->IsInputSorted(0));
}

TEST_F(BundleReadsTest, HiddenSourcesAndDecoratedNames)
{
    ZDataSet* first = AddSeries({0}, {1});
    ZDataSet* second = AddSeries({0}, {2});
    mBundle->Attach(first);
    mBundle->Attach(second);
    // Checked before anything is hidden; both measurements are then hidden one by one, because the
    // query covers all inputs together.
    EXPECT_FALSE(mBundle->AreAllInputSourcesHidden());
    for (ZDataSet* dataSet : {first, second}) {
        dynamic_cast<ZDataSource*>(dataSet->GetDataMeasurement())->SetHidden(true);
    }
    EXPECT_TRUE(mBundle->IsInputSourceHidden(0));
    EXPECT_TRUE(mBundle->AreAllInputSourcesHidden());
    // Without a channel text the name stays as it is; a quick calculation of kind 7 empties a full name.
    EXPECT_EQ(mBundle->DecorateInputName(0, QStringLiteral("Force"), 1), QStringLiteral("Force"));
    ASSERT_TRUE(mBundle->AddInputAdapter(0, new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 7)));
    // The second argument selects the form of the text. With the quick calculation of kind 7 in
    // the chain, form 4 is empty, while form 0 still equals the plain unit string.
    EXPECT_TRUE(mBundle->GetInputUnitText(0, 4).isEmpty());
    EXPECT_EQ(mBundle->GetInputUnitText(0, 0), mBundle->GetInputUnitString(0));
}

TEST_F(BundleReadsTest, TheOneInputBundleOfTheFactoryAnswersForItsInput)
{
    ZDataSet* dataSet = AddSeries({0, 1, 2}, {1, 2, 4});
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    // This bundle has its input from the start, so index 0 can be asked before a source is set and
    // answers as an input without one.
    EXPECT_TRUE(bundle->InputHasNoSource(0));
    EXPECT_TRUE(bundle->IsInputSourceMissingOrMeasurement(0));
    bundle->SetInputSource(0, TokenOf(dataSet));
    EXPECT_TRUE(bundle->IsInputConnected(0));
    EXPECT_TRUE(bundle->IsInputSorted(0));
    EXPECT_EQ(bundle->GetInputSourceType(0), static_cast<uint32_t>(DataMeasSourceType::SenseAndControl));
    EXPECT_EQ(bundle->GetInputDataTokenAt(0).GetDataSetID(), dataSet->GetDataSetID());
    EXPECT_EQ(Values(*bundle, 0), (std::vector<double>{1, 2, 4}));
    EXPECT_FALSE(bundle->HasInputOffset(0));
    // The offset is added to the values as they are read: 1, 2 and 4 become 3.5, 4.5 and 6.5. It
    // also stops the chain from counting as plain.
    bundle->SetInputAdapterOffset(0, 2.5);
    EXPECT_TRUE(bundle->HasInputOffset(0));
    EXPECT_EQ(bundle->GetInputOffset(0), 2.5);
    EXPECT_FALSE(bundle->InputHasPlainChain(0));
    EXPECT_EQ(Values(*bundle, 0), (std::vector<double>{3.5, 4.5, 6.5}));
}

TEST_F(BundleReadsTest, TheBundleInterfaceAnswersBurstModeStatisticsAndSymbols)
{
    mBundle->Attach(AddSeries({0, 1, 2}, {2, -1, 4}));
    // The calls below go through the interface, so they show that it reaches the bundle's own
    // answers.
    ZData::IDataBundle& bundle = *mBundle;

    bundle.SetBurstMode(ZDataBundle::CompleteFrame);
    EXPECT_EQ(bundle.GetBurstMode(), ZDataBundle::CompleteFrame);
    EXPECT_EQ(bundle.GetAlignedCount(), 3);
    bundle.SetBurstMode(ZDataBundle::BurstOff);
    EXPECT_EQ(bundle.GetBurstMode(), ZDataBundle::BurstOff);

    // Minimum and maximum come from the values at once, before any calculation has reported.
    QList<ZPhysicalQuantity> statistics;
    bundle.GetInputStatisticsList(0, statistics);
    // Asserted before indexing. The minimum is at position 0 and the maximum at 1, here -1 and 4
    // from the values 2, -1 and 4.
    ASSERT_EQ(statistics.size(), ZDataStatsResult::kStatisticsCount);
    ASSERT_TRUE(statistics[0].IsValid() && statistics[1].IsValid());
    EXPECT_EQ(statistics[0].GetValue().GetRealOrNaN(), -1.0);
    EXPECT_EQ(statistics[1].GetValue().GetRealOrNaN(), 4.0);
    // Input 1 does not exist yet. The list still holds the entries from the call before, so an
    // empty list shows that it was cleared.
    bundle.GetInputStatisticsList(1, statistics);
    EXPECT_TRUE(statistics.isEmpty());

    // A constant has no data set: its symbol is its own.
    ZDataToken constant;
    // Fills in the token, which is then used both to find the source and to add it as an input.
    mRepository->CreateExperimentalConstant(constant, QStringLiteral("g"), ZStoredValue(9.81), true);
    auto* single =
        dynamic_cast<ZData::ISingleValueDataSource*>(mRepository->GetDataSource(constant.GetDataSourceID()));
    ASSERT_NE(single, nullptr);
    ZDataSymbol symbol;
    symbol.SetShape(3);
    symbol.SetColor(ZColor(0xFF336699));
    single->SetSymbol(symbol);
    // Returns the position of the new input, which is 1 because the series already takes 0.
    const int32_t index = bundle.AddInput(constant);
    ASSERT_EQ(index, 1);
    EXPECT_TRUE(bundle.IsInputSingleValueSource(1));
    EXPECT_EQ(bundle.GetInputDataSymbol(1), symbol);
}

} // namespace BundleReadsTest
