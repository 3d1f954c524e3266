/*
 * Tests four adapters that show preview data over a data set: a fixed number or a fixed text from
 * a start index on, a cut to a fixed length with an offset added, and a window on the newest
 * values. Each test chains a set, an upstream and an adapter, then checks reads, return codes and,
 * in several, what a ChainListener hears when a parameter or the upstream data changes. The set is
 * declared first and the adapter is disconnected before the test ends, so no link outlives the
 * object it leads to.
 */
#include "data/adapters/DataSetUpstream.h"
#include "data/adapters/ZPreviewDataFixedStringValueAdapter.h"
#include "data/adapters/ZPreviewDataFixedValueAdapter.h"
#include "data/adapters/ZPreviewDataSlidingWindowAdapter.h"
#include "data/adapters/ZPreviewFixedLengthAdapter.h"
#include "data/sets/DataSetFixture.h"

#include <numeric>

namespace PreviewAdapterTest {

// Expected in the attribute of values and texts the adapters make up; one test also sets it by
// hand, to store a preview value in the set itself.
constexpr uint32_t kPreviewBit = 0x400u;

// An upstream that tells fewer recorded values than it holds, as a data set with preview values does.
class PartlyRecordedUpstream : public DataSetUpstream
{
public:
    PartlyRecordedUpstream(ZDataSet& set, uint32_t recorded) : DataSetUpstream(set), mRecorded(recorded) {}
    // Only the pair is overridden: GetRecordedCount still gives the set's own figure, so mRecorded
    // is seen only by an adapter that asks through GetCounts.
    void GetCounts(uint32_t& count, uint32_t& recorded) const override
    {
        count = GetCount();
        recorded = mRecorded;
    }
    // Open to change in the middle of a test. Writing it raises no event, so the chain is not
    // told.
    uint32_t mRecorded;
};

class PreviewAdapterTest : public DataSetTest
{
protected:
    // Times run from 0 to n - 1 and values from first upward, so with first = 100 the value at
    // index 35 is 135 and a read tells which index it came from. n must not be negative.
    std::unique_ptr<ZDataSet> MakeRange(int n, double first = 0.0)
    {
        std::vector<double> times(static_cast<size_t>(n));
        std::iota(times.begin(), times.end(), 0.0);
        std::vector<double> values(static_cast<size_t>(n));
        std::iota(values.begin(), values.end(), first);
        return MakeSet(times, values);
    }
};

TEST_F(PreviewAdapterTest, AFixedValueShowsCopiesOfItselfAfterTheStart)
{
    auto set = MakeRange(100);
    DataSetUpstream upstream(*set);
    ZPreviewDataFixedValueAdapter preview(0, 5, ZStoredValue(2.5));
    preview.SetUpstreamAdapter(&upstream);
    // Start 0 plus 5 copies gives 5, however many values the upstream holds; here it has 100.
    EXPECT_EQ(preview.GetCount(), 5u);
    ZStoredValue v;
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(preview.GetValue(i, v), 0u);
        EXPECT_DOUBLE_EQ(v.GetValue(), 2.5);
        EXPECT_NE(v.GetAttribute() & kPreviewBit, 0u);
    }
    EXPECT_EQ(preview.GetValue(5, v), 2u);
    std::vector<ZStoredValue> block;
    // From index 3 only two of the five are left, so n comes back as 2.
    uint32_t n = 10;
    ASSERT_EQ(preview.GetValues(3, n, block), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(block.size(), 2u);
    int index = 0;
    // Questions about the independent side are refused with 10, since this adapter answers by
    // index only.
    EXPECT_EQ(preview.GetValueAtIndependent(ZStoredValue(1.0), index, v), 10u);
    EXPECT_EQ(preview.GetIndependentValue(0, v), 10u);
    ASSERT_EQ(preview.GetLatestValue(v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 2.5);
    EXPECT_EQ(preview.GetDebugText(), QStringLiteral("PreviewFixedValue\nValue=2.5,size=5"));

    // An empty value adds no copies, and with the start at 0 no upstream values come before them
    // either, so the count is 0.
    ZPreviewDataFixedValueAdapter empty(0, 5, ZStoredValue());
    empty.SetUpstreamAdapter(&upstream);
    EXPECT_EQ(empty.GetCount(), 0u);
    empty.DisconnectUpstream();
    preview.DisconnectUpstream();
}

TEST_F(PreviewAdapterTest, BelowTheStartBlocksHidePreviewValuesThatSingleReadsShow)
{
    auto independent = NewCache();
    auto dependent = NewCache();
    for (int i = 0; i < 3; ++i) {
        independent->AppendValue(ZStoredValue(static_cast<double>(i)));
        // The middle value alone carries the preview bit, with 10.0 as its number.
        dependent->AppendValue(ZStoredValue(i == 1 ? kPreviewBit : 0u, 10.0 * i));
    }
    // release() gives the caches up to the set, so the unique_ptrs here no longer free them.
    ZDataSet set(QUuid::createUuid(), 1, 12, false, 1, independent.release(), dependent.release(), &mOwner);
    DataSetUpstream upstream(set);
    ZPreviewDataFixedValueAdapter preview(3, 2, ZStoredValue(7.0));
    preview.SetUpstreamAdapter(&upstream);
    std::vector<ZStoredValue> block;
    // With the start at 3, indexes 0 to 2 come from the upstream and 3 and 4 are the fixed 7.0.
    // The marked value at index 1 comes out empty in a block, while GetValue below still gives its
    // 10.
    uint32_t n = 5;
    ASSERT_EQ(preview.GetValues(0, n, block), 0u);
    ASSERT_EQ(block.size(), 5u);
    EXPECT_DOUBLE_EQ(block[0].GetValue(), 0.0);
    EXPECT_TRUE(block[1].IsEmpty());
    EXPECT_DOUBLE_EQ(block[2].GetValue(), 20.0);
    EXPECT_DOUBLE_EQ(block[4].GetValue(), 7.0);
    ZStoredValue v;
    ASSERT_EQ(preview.GetValue(1, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 10.0);
    preview.DisconnectUpstream();
}

TEST_F(PreviewAdapterTest, ANewPreviewValueIsReportedOnlyWhenItDiffers)
{
    auto set = MakeRange(100);
    DataSetUpstream upstream(*set);
    ZPreviewDataFixedValueAdapter preview(0, 5, ZStoredValue(2.5));
    preview.SetUpstreamAdapter(&upstream);
    ChainListener listener(preview);
    // A difference of 1e-12 counts as no change, so nothing is raised.
    preview.SetParameter3(QVariant(2.5 + 1e-12));
    EXPECT_TRUE(listener.mChanges.empty());
    preview.SetParameter3(QVariant(3.0));
    ASSERT_EQ(listener.mChanges.size(), 1u);
    EXPECT_EQ(listener.mChanges[0].ChangeKind, DataChangeKind::Modified);
    EXPECT_EQ(listener.mChanges[0].FirstIndex, 0);
    // The change covers the copies alone, start 0 to 0 + 5 - 1 = 4.
    EXPECT_EQ(listener.mChanges[0].LastIndex, 4);
    // Emptied: the values it covered change too.
    preview.SetPreviewValue(ZStoredValue());
    EXPECT_EQ(preview.GetCount(), 0u);
    EXPECT_EQ(listener.mChanges.back().LastIndex, 4);
    // While the value is empty, this move of the start reports nothing, but the descriptor below
    // still carries the new start and the unchanged size.
    preview.SetPreviewStart(10, true);
    EXPECT_EQ(listener.mChanges.size(), 2u);
    ZDataAdapterDescriptor d;
    preview.GetDescriptor(d);
    EXPECT_EQ(d.mParameter1.toUInt(), 10u);
    EXPECT_EQ(d.mParameter2.toUInt(), 5u);
    preview.DisconnectUpstream();
}

TEST_F(PreviewAdapterTest, AFixedStringShowsItsTextAndPassesNumbers)
{
    auto set = MakeRange(10);
    DataSetUpstream upstream(*set);
    ZPreviewDataFixedStringValueAdapter preview(2, 3, ZStoredString(QStringLiteral("wait")));
    preview.SetUpstreamAdapter(&upstream);
    // Two upstream texts, then three copies at indexes 2 to 4.
    EXPECT_EQ(preview.GetCount(), 5u);
    ZStoredString text;
    ASSERT_EQ(preview.GetText(3, text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("wait"));
    EXPECT_NE(text.GetAttribute() & kPreviewBit, 0u);
    EXPECT_EQ(preview.GetText(5, text), 2u);
    std::vector<ZStoredString> texts;
    // Nine are wanted from index 1, but only indexes 1 to 4 are left, the last of them a copy.
    uint32_t n = 9;
    ASSERT_EQ(preview.GetTexts(1, n, texts), 0u);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3].GetText(), QStringLiteral("wait"));
    ZStoredValue v;
    // Index 3 shows the fixed text, yet as a number it still gives the upstream's 3.
    ASSERT_EQ(preview.GetValue(3, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 3.0);
    int index = 0;
    EXPECT_EQ(preview.GetTextAtIndependent(ZStoredValue(1.0), index, text), 10u);
    ChainListener listener(preview);
    // Setting the text it already has raises nothing; only a different one does.
    preview.SetParameter3(QVariant(QStringLiteral("wait")));
    EXPECT_TRUE(listener.mChanges.empty());
    preview.SetParameter3(QVariant(QStringLiteral("go")));
    EXPECT_EQ(listener.mChanges.size(), 1u);
    EXPECT_EQ(preview.GetDebugText(), QStringLiteral("PreviewFixedStringValue\nValue=go,size=5"));
    preview.DisconnectUpstream();
}

TEST_F(PreviewAdapterTest, AFixedLengthShowsAtMostItsLengthShifted)
{
    auto set = MakeSet({0, 1, 2, 3}, {10, 20, 30, 40});
    DataSetUpstream upstream(*set);
    ZPreviewFixedLengthAdapter preview(3, 1.0);
    preview.SetUpstreamAdapter(&upstream);
    // The length 3 caps the upstream's four values.
    EXPECT_EQ(preview.GetCount(), 3u);
    ZStoredValue v;
    ASSERT_EQ(preview.GetValue(1, v), 0u);
    // The upstream's 20 plus the offset 1. The text below is made from the shifted number, not
    // from the stored one.
    EXPECT_DOUBLE_EQ(v.GetValue(), 21.0);
    ZStoredString text;
    ASSERT_EQ(preview.GetText(1, text), 0u);
    EXPECT_EQ(text.GetText(), ZStoredString(ZStoredValue(21.0)).GetText());
    EXPECT_EQ(preview.GetValue(3, v), 2u);
    ASSERT_EQ(preview.GetLastValue(v), 0u);
    // The last value shown is at index 2, so 30 + 1, not the upstream's own last, 40.
    EXPECT_DOUBLE_EQ(v.GetValue(), 31.0);
    std::vector<ZStoredValue> block;
    uint32_t n = 10;
    ASSERT_EQ(preview.GetValues(1, n, block), 0u);
    ASSERT_EQ(block.size(), 2u);
    EXPECT_DOUBLE_EQ(block[1].GetValue(), 31.0);
    int index = -1;
    // Time 3.0 exists upstream at index 3, just past the length, so the lookup answers 2 and
    // leaves the value empty.
    EXPECT_EQ(preview.GetValueAtIndependent(ZStoredValue(3.0), index, v), 2u);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(preview.GetDebugText(), QStringLiteral("PreviewFixedLength\nOffset=1,size=3"));
    preview.DisconnectUpstream();
}

TEST_F(PreviewAdapterTest, AFixedLengthPassesOnlyChangesThatStartInsideIt)
{
    auto set = MakeRange(40);
    DataSetUpstream upstream(*set);
    ZPreviewFixedLengthAdapter preview(25, 0.0);
    preview.SetUpstreamAdapter(&upstream);
    ChainListener listener(preview);
    // Indexes 20 to 30 are cut at 24, the last one shown. The next change starts at 25, where
    // nothing is left to report, so it is dropped.
    upstream.RaiseChange(20, 30);
    ASSERT_EQ(listener.mChanges.size(), 1u);
    EXPECT_EQ(listener.mChanges[0].FirstIndex, 20);
    EXPECT_EQ(listener.mChanges[0].LastIndex, 24);
    upstream.RaiseChange(25, 30);
    EXPECT_EQ(listener.mChanges.size(), 1u);
    preview.DisconnectUpstream();
}

TEST_F(PreviewAdapterTest, ASlidingWindowShowsTheLatestValues)
{
    auto set = MakeRange(50, 100.0);
    PartlyRecordedUpstream upstream(*set, 40);
    ZPreviewDataSlidingWindowAdapter window(0, 10);
    window.SetUpstreamAdapter(&upstream);
    // 40 recorded values plus 10 make 50, all that the upstream holds, so the window starts at 0.
    EXPECT_EQ(window.GetWindowSize(), 50u);
    EXPECT_EQ(window.GetWindowOffset(), 0u);
    EXPECT_EQ(window.GetCount(), 10u);

    // Fewer recorded values: the window moves to the newest.
    upstream.mRecorded = 10;
    window.SetParameter2(QVariant(5u));
    // Now 10 recorded plus 5 make 15, and 50 - 15 = 35 puts the window at the upstream's end.
    EXPECT_EQ(window.GetWindowSize(), 15u);
    EXPECT_EQ(window.GetWindowOffset(), 35u);
    ZStoredValue v;
    ASSERT_EQ(window.GetValue(0, v), 0u);
    // Window index 0 is upstream index 35, whose value is 100 + 35.
    EXPECT_DOUBLE_EQ(v.GetValue(), 135.0);
    std::vector<ZStoredValue> block;
    // From window index 2 there are 15 - 2 = 13 values left, starting with upstream index 37.
    uint32_t n = 20;
    ASSERT_EQ(window.GetValues(2, n, block), 0u);
    ASSERT_EQ(block.size(), 13u);
    EXPECT_DOUBLE_EQ(block[0].GetValue(), 137.0);
    EXPECT_EQ(window.GetValues(15, n, block), 2u);
    int index = 0;
    // Time 3.0 is in the upstream but before index 35, so the lookup fails and sets index to -1.
    // Time 40.0 lies inside, at 40 - 35 = 5.
    EXPECT_EQ(window.GetValueAtIndependent(ZStoredValue(3.0), index, v), 5u);
    EXPECT_EQ(index, -1);
    ASSERT_EQ(window.GetValueAtIndependent(ZStoredValue(40.0), index, v), 0u);
    EXPECT_EQ(index, 5);

    ChainListener listener(window);
    // An append upstream moves what the window's indexes show, so it comes out as a modification
    // of the whole window, 0 to 14, and not as an append of five values.
    upstream.RaiseChange(45, 49, DataChangeKind::Appended);
    ASSERT_EQ(listener.mChanges.size(), 1u);
    EXPECT_EQ(listener.mChanges[0].ChangeKind, DataChangeKind::Modified);
    EXPECT_EQ(listener.mChanges[0].FirstIndex, 0);
    EXPECT_EQ(listener.mChanges[0].LastIndex, 14);
    EXPECT_EQ(window.GetDebugText(), QStringLiteral("PreviewSlidingWindow\nOffset=35,size=15"));
    // The caller owns the clone. It is given no upstream here, so its offset of 35 was carried
    // over from the window.
    std::unique_ptr<ZDataAdapter> clone(window.Clone());
    EXPECT_EQ(static_cast<ZPreviewDataSlidingWindowAdapter*>(clone.get())->GetWindowOffset(), 35u);
    window.DisconnectUpstream();
}

} // namespace PreviewAdapterTest
