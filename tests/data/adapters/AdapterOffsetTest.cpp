#include "core/format/DateTimeFormat.h"
#include "data/adapters/DataSetUpstream.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/sets/DataSetFixture.h"

#include <QDomDocument>

namespace AdapterOffsetTest {

class AdapterOffsetTest : public DataSetTest
{
protected:
    void SetUp() override
    {
        DataSetTest::SetUp();
        Build();
    }
    void TearDown() override
    {
        Unbuild();
        DataSetTest::TearDown();
    }
    void Build()
    {
        mSet = MakeSet({1, 2, 3}, {1, 2, 3});
        mUpstream = std::make_unique<DataSetUpstream>(*mSet);
        mAdapter.SetUpstreamAdapter(mUpstream.get());
    }
    void Unbuild()
    {
        mAdapter.DisconnectUpstream();
        mUpstream.reset();
        mSet.reset();
    }

    double Stored(uint32_t index) const
    {
        ZStoredValue v;
        EXPECT_EQ(mSet->GetValue(index, v), 0u);
        return v.GetValue();
    }

    std::unique_ptr<ZDataSet> mSet;
    std::unique_ptr<DataSetUpstream> mUpstream;
    ZAdapterOffset mAdapter{DataAdapterType::Offset, 10.0};
};

TEST_F(AdapterOffsetTest, ValuesReadHaveTheOffsetAdded)
{
    std::vector<ZStoredValue> block;
    uint32_t n = 3;
    ASSERT_EQ(mAdapter.GetValues(0, n, block), 0u);
    ASSERT_EQ(block.size(), 3u);
    EXPECT_DOUBLE_EQ(block[0].GetValue(), 11.0);
    EXPECT_DOUBLE_EQ(block[2].GetValue(), 13.0);
    ZStoredValue v;
    ASSERT_EQ(mAdapter.GetLastValue(v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 13.0);
    ASSERT_EQ(mAdapter.GetLatestValue(v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 13.0);
    ZStoredString latest;
    ASSERT_EQ(mAdapter.GetLatestText(latest), 0u);
    EXPECT_EQ(latest.GetText(), ZStoredString(ZStoredValue(13.0)).GetText());
    int index = -1;
    ASSERT_EQ(mAdapter.GetValueAtIndependent(ZStoredValue(2.0), index, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 12.0);
    // Texts read are not shifted.
    ZStoredString text;
    ZStoredString direct;
    ASSERT_EQ(mAdapter.GetText(0, text), 0u);
    mSet->GetText(0, direct);
    EXPECT_EQ(text.GetText(), direct.GetText());
    // Empty and imaginary values stay as they are.
    ZStoredValue empty;
    mAdapter.TransformValue(empty);
    EXPECT_TRUE(empty.IsEmpty());
    ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0);
    mAdapter.TransformValue(imaginary);
    EXPECT_EQ(imaginary.GetValue(), 2.0);
}

TEST_F(AdapterOffsetTest, SearchesTakeTheOffsetOffTheKey)
{
    // The search runs over the independent values with 12 - 10 = 2.
    EXPECT_EQ(mAdapter.FindIndex(ZStoredValue(12.0), false, true), 1);
    EXPECT_EQ(mAdapter.FindIndexOfIndependentValue(ZStoredValue(13.0)), 2);
    ZAdapterOffset unlinked;
    EXPECT_EQ(unlinked.FindIndex(ZStoredValue(1.0), false, false), -1);
}

// What is typed through the adapter reads back as typed.
TEST_F(AdapterOffsetTest, EditedValuesAreStoredWithoutTheOffset)
{
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZAdapterOffset&)> edit;
        uint32_t index;
    } cases[] = {
        {"set", [](ZAdapterOffset& a) { return a.SetDataAtIndex(0, ZStoredValue(1.0), ZStoredValue(20.0)); },
         0},
        {"modify",
         [](ZAdapterOffset& a) { return a.ModifyDataAtIndex(1, ZStoredValue(2.0), ZStoredValue(20.0)); }, 1},
        {"append", [](ZAdapterOffset& a) { return a.AppendValue(ZStoredValue(4.0), ZStoredValue(20.0)); }, 3},
        {"append block",
         [](ZAdapterOffset& a) { return a.AppendData({ZStoredValue(4.0)}, {ZStoredValue(20.0)}); }, 3},
        {"replace values", [](ZAdapterOffset& a) { return a.ReplaceDependentData(2, {ZStoredValue(20.0)}); },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unbuild();
        Build();
        ASSERT_EQ(c.edit(mAdapter), 0u);
        EXPECT_DOUBLE_EQ(Stored(c.index), 10.0);
        ZStoredValue back;
        ASSERT_EQ(mAdapter.GetValue(c.index, back), 0u);
        EXPECT_DOUBLE_EQ(back.GetValue(), 20.0);
    }
}

TEST_F(AdapterOffsetTest, TheOffsetFollowsTheStartTimeInWholeSeconds)
{
    for (int32_t type : {DataAdapterType::Offset, DataAdapterType::OffsetB, DataAdapterType::OffsetC}) {
        SCOPED_TRACE(type);
        ZAdapterOffset offset(type, 0.0);
        offset.SetUpstreamAdapter(mUpstream.get());
        ChainListener listener(offset);
        int heard = 0;
        struct Hearer : ZEventHandlerHost
        {
            int* count;
            void On(ZData::IDataRead&, ZData::ZDataStartTimeChangedEventArgs&) { ++*count; }
        } hearer;
        hearer.count = &heard;
        offset.mStartTimeChangedEvent.AddHandler(MakeDelegate(&hearer, &Hearer::On));
        const QDateTime start =
            QDateTime::fromMSecsSinceEpoch(7250 - ToMSecsSinceEpochInZone(QDateTime::fromMSecsSinceEpoch(0)));
        mSet->SetStartTime(start);
        EXPECT_DOUBLE_EQ(offset.GetOffset(), static_cast<double>(ToMSecsSinceEpochInZone(start) / 1000));
        EXPECT_EQ(heard, 1);
        ZStoredValue v;
        ASSERT_EQ(offset.GetValue(0, v), 0u);
        EXPECT_DOUBLE_EQ(v.GetValue(), 1.0 + offset.GetOffset());
        offset.DisconnectUpstream();
    }
}

TEST_F(AdapterOffsetTest, DescriptorAndSavedFormReportTheUserKind)
{
    ZAdapterOffset zero(DataAdapterType::OffsetB, -2.5);
    EXPECT_EQ(zero.GetAdapterType(), 1012);
    ZDataAdapterDescriptor d;
    zero.GetDescriptor(d);
    EXPECT_EQ(d.mAdapterType, 1007);
    EXPECT_EQ(d.mRank, 300);
    EXPECT_DOUBLE_EQ(d.mParameter1.toDouble(), -2.5);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataAdapter"));
    ASSERT_TRUE(zero.Save(element));
    ZAdapterOffset opened;
    ASSERT_TRUE(opened.Open(element));
    EXPECT_DOUBLE_EQ(opened.GetOffset(), -2.5);
    opened.SetParameter1(QVariant(4.0));
    EXPECT_DOUBLE_EQ(opened.GetOffset(), 4.0);
    EXPECT_TRUE(mAdapter.GetDebugText().startsWith(QStringLiteral("ZAdapterOffset (0x")));
    EXPECT_TRUE(mAdapter.GetDebugText().endsWith(QStringLiteral("\nmOffset=10")));
}

TEST_F(AdapterOffsetTest, ACloneKeepsTheKindTheRankAndTheOffset)
{
    for (int32_t type : {DataAdapterType::Offset, DataAdapterType::OffsetB, DataAdapterType::OffsetC}) {
        SCOPED_TRACE(type);
        ZAdapterOffset original(type, 7.5);
        original.SetRank(301);
        std::unique_ptr<ZDataAdapter> clone(original.Clone());
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->GetAdapterType(), type);
        EXPECT_EQ(clone->GetRank(), 301u);
        EXPECT_DOUBLE_EQ(static_cast<ZAdapterOffset*>(clone.get())->GetOffset(), 7.5);
    }
}

} // namespace AdapterOffsetTest
