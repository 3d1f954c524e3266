#include "data/adapters/ZAdapterOffset.h"
#include "data/bundles/AccessFixture.h"

#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/IDebugTreeWriter.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace BundleAccessTest {

using AccessFixture::AccessTest;

// Keeps every node as {level, kind, first line of the text, parent position}.
class TreeWriter : public ZData::IDebugTreeWriter
{
public:
    struct Node : ZData::IDebugTreeNode
    {
        int mLevel = 0;
        int mKind = 0;
        QString mText;
        int mParent = -1;
        int mValue = 0;
        void SetNodeValue(int value) override { mValue = value; }
    };
    ZData::IDebugTreeNode* AddNode(int level, int kind, const QString& text,
                                   ZData::IDebugTreeNode* parent) override
    {
        auto node = std::make_unique<Node>();
        node->mLevel = level;
        node->mKind = kind;
        node->mText = text.section(QLatin1Char('\n'), 0, 0);
        for (size_t i = 0; i < mNodes.size(); ++i) {
            if (mNodes[i].get() == parent) {
                node->mParent = static_cast<int>(i);
            }
        }
        mNodes.push_back(std::move(node));
        return mNodes.back().get();
    }
    std::vector<std::unique_ptr<Node>> mNodes;
};

// One search and its expected answer; index -1: nothing found, with every output cleared.
struct Nearest
{
    uint32_t input;
    ZStoredValue target;
    bool forward;
    uint32_t code;
    int32_t index;
    double value;
    bool beyond;
};

void PrintTo(const Nearest& c, std::ostream* out)
{
    *out << "input " << c.input << (c.forward ? " forward from " : " backward from ") << c.target.GetValue();
}

class NearestTest : public AccessTest
{
protected:
    void ExpectAll(const std::vector<Nearest>& cases) { ExpectAllOn(*mBundle, cases); }
    static void ExpectAllOn(ZData::IDataBundle& bundle, const std::vector<Nearest>& cases)
    {
        for (const Nearest& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c));
            ZStoredValue value(3.0);
            ZStoredString text(QStringLiteral("old"));
            int32_t index = 7;
            bool beyond = !c.beyond;
            EXPECT_EQ(bundle.FindNearestInputValue(c.input, c.target, c.forward, value, text, index, beyond),
                      c.code);
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(beyond, c.beyond);
            if (c.index >= 0) {
                EXPECT_DOUBLE_EQ(value.GetValue(), c.value);
                EXPECT_FALSE(text.GetText().isEmpty());
            } else {
                EXPECT_TRUE(value.IsEmpty());
                EXPECT_TRUE(text.GetText().isEmpty());
            }
        }
    }
};

// Sorted inputs bisect: equal values are skipped, and a backward search below the first value ends
// without wrapping its bound round to the top.
TEST_F(NearestTest, SortedDataIsBisected)
{
    ZDataInput& input = Attach(AddSeries({0, 1, 2, 3}));
    auto* counter = new AccessFixture::ReadCounter;
    input.AddUpstreamAdapter(counter);
    for (const Nearest& c : std::vector<Nearest>{
             {0, 1.5, false, 0, 1, 1, true},
             {0, 1.5, true, 0, 2, 2, true},
             {0, 1, false, 0, 0, 0, false},
             {0, 0, false, 2, -1, 0, false},
             {0, 3, true, 0, -1, 0, false},
             {0, -5, true, 0, 0, 0, true},
             {0, 9, false, 0, 3, 3, true},
         }) {
        counter->mReads = 0;
        counter->mHighest = 0;
        ExpectAll({c});
        // A few probes and the text, none past the last value.
        EXPECT_LE(counter->mReads, 4u);
        EXPECT_LE(counter->mHighest, 3u);
    }
}

TEST_F(NearestTest, BadInputsAndTargetsFindNothing)
{
    Attach(AddSeries({0, 1, 2, 3}));
    Attach(nullptr);
    Attach(AddSeries({}));
    ExpectAll({
        {5, 1.0, false, 6, -1, 0, false},
        {5, std::nan(""), false, 0, -1, 0, false},
        {0, ZStoredValue(), false, 0, -1, 0, false},
        {0, ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0), false, 0, -1, 0, false},
        {0, ZStoredValue::FromRaw(ZStoredValue::StateValid | 0x10000000u, 1.0), false, 0, -1, 0, false},
        {1, 1.0, false, 8, -1, 0, false},
        {2, 1.0, false, 2, -1, 0, false},
    });
}

TEST_F(NearestTest, ExcludedValuesAreSkipped)
{
    ZDataInput& sorted = Attach(AddSeries(Range(10)));
    Exclude(sorted, 4, 5);
    ZDataInput& unsorted = Attach(AddSeries({9, 4, 8, 5, 7, 6}));
    Exclude(unsorted, 3, 3);
    ExpectAll({
        {0, 5.5, false, 0, 3, 3, true},
        {0, 3.5, true, 0, 6, 6, true},
        {1, 6.5, false, 0, 5, 6, true},
        {1, 4.5, true, 0, 5, 6, false},
    });
}

// 250,000 unsorted values are read in three blocks; the only values near the targets lie in the last.
TEST_F(NearestTest, UnsortedDataIsScannedBlockByBlock)
{
    std::vector<double> values(250000);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = 1000.0 + static_cast<double>((i * 7919) % 1000);
    }
    values[240000] = 5.0;
    values[240001] = 4.0;
    Attach(AddSeries(values));
    ExpectAll({
        {0, 5.5, false, 0, 240000, 5, true},
        {0, 4.5, true, 0, 240000, 5, true},
        {0, 0, true, 0, 240001, 4, true},
        {0, 4, false, 0, -1, 0, false},
    });
}

TEST_F(AccessTest, GetInputPointTotalsCapsEachInputAtTheLimit)
{
    Attach(AddSeries(Range(10)));
    Attach(AddSeries(Range(3)));
    Attach(nullptr);
    uint32_t largest = 0;
    uint32_t sum = 0;
    EXPECT_FALSE(mBundle->GetInputPointTotals(5, largest, sum));
    EXPECT_EQ(largest, 5u);
    EXPECT_EQ(sum, 8u);
    mBundle->SetActiveAlignment(ZDataBundle::TimeInterpolated);
    EXPECT_TRUE(mBundle->GetInputPointTotals(100, largest, sum));
    EXPECT_EQ(largest, 10u);
    EXPECT_EQ(sum, 13u);
}

// Ranges of one data set merge where they overlap and go highest first, across the inputs that read
// it; one batch per call, undone as a whole.
TEST_F(AccessTest, DeleteInputRangesMergesRangesOfOneDataSetAndDeletesHighestFirst)
{
    using Ranges = std::vector<ZData::InputIndexRange>;
    struct Case
    {
        const char* name;
        Ranges ranges;
        size_t records;
        std::vector<double> kept; // the first values left, after the deletion
    };
    const Case cases[] = {
        {"two inputs of one data set", {{0, 5, 10, false}, {1, 8, 20, false}}, 1, {0, 1, 2, 3, 4, 21, 22}},
        {"three ranges", {{0, 0, 5, false}, {0, 20, 30, false}, {0, 8, 10, false}}, 3, {6, 7, 11, 12, 13}},
        {"joining two", {{0, 0, 2, false}, {0, 6, 8, false}, {1, 2, 6, false}}, 1, {9, 10, 11}},
        {"adjacent stay apart", {{0, 0, 2, false}, {1, 3, 4, false}}, 2, {5, 6, 7}},
        {"bad input skipped", {{7, 0, 2, false}, {-1, 0, 2, false}, {0, 0, 0, false}}, 1, {1, 2, 3}},
        {"empty", {}, 0, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mBundle = std::make_unique<AccessFixture::TestBundle>();
        ZDataSet* dataSet = AddSeries(Range(40));
        Attach(dataSet);
        Attach(dataSet);
        EXPECT_EQ(mBundle->DeleteInputRanges(c.ranges), 0u);
        ASSERT_EQ(mBundle->GetDeleteTransactionCount(), 1u);
        EXPECT_EQ(mBundle->NewestDeletionSize(), c.records);
        std::vector<double> values = ValuesOf(dataSet);
        values.resize(std::min(values.size(), c.kept.size()));
        EXPECT_EQ(values, c.kept);
        EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
        EXPECT_EQ(ValuesOf(dataSet), Range(40));
        EXPECT_EQ(mBundle->GetDeleteTransactionCount(), 0u);
    }
}

TEST_F(AccessTest, DeleteInputRangesReportsTheFirstFailureAndKeepsGoing)
{
    ZDataSet* first = AddSeries(Range(10));
    ZDataSet* second = AddSeries(Range(10));
    Attach(first);
    Attach(second);
    // The first entry lies past the end of its data set; the second still goes.
    EXPECT_EQ(mBundle->DeleteInputRanges({{0, 20, 30, false}, {1, 0, 1, false}}), 2u);
    EXPECT_EQ(ValuesOf(first), Range(10));
    EXPECT_EQ(ValuesOf(second).size(), 8u);
}

TEST_F(AccessTest, IncludeAllDataRecordsOnlyInputsThatSucceeded)
{
    Attach(nullptr);
    Attach(nullptr);
    EXPECT_EQ(mBundle->IncludeAllData(), 8u);
    EXPECT_EQ(mBundle->GetClearTransactionCount(), 0u);

    ZDataInput& input = Attach(AddSeries(Range(10)));
    Exclude(input, 2, 4);
    EXPECT_TRUE(mBundle->AnyInputHasExcludedData());
    EXPECT_EQ(mBundle->IncludeAllData(), 0u);
    EXPECT_EQ(mBundle->GetClearTransactionCount(), 1u);
    EXPECT_FALSE(mBundle->InputHasExcludedData(2));
    // Undoing the inclusion brings the exclusion back.
    EXPECT_EQ(mBundle->UndoLastExclusion(), 0u);
    EXPECT_TRUE(mBundle->InputHasExcludedDataInRange(2, 3, 3));
    EXPECT_FALSE(mBundle->InputHasExcludedDataInRange(2, 5, 9));
    EXPECT_TRUE(mBundle->InputHasIncludedDataInRange(2, 4, 5));
    EXPECT_FALSE(mBundle->InputHasExcludedDataInRange(9, 0, 9));
}

TEST_F(AccessTest, EditStepsAppendARecordPerSuccess)
{
    ZDataInput& input = Attach(AddSeries(Range(10)));
    ZDataInput& empty = Attach(nullptr);
    std::vector<ZDataBundle::EditRecord> records;
    EXPECT_EQ(mBundle->ExcludeInputRange(input, 2, 5, records), 0u);
    EXPECT_EQ(mBundle->ExcludeInputRange(empty, 2, 5, records), 8u);
    EXPECT_EQ(mBundle->IncludeInputRange(input, 3, 3, records), 0u);
    EXPECT_EQ(mBundle->IncludeInputData(empty, records), 8u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].mToken, input.GetDataToken());
    EXPECT_FALSE(records[0].mTransactionId.isNull());
    EXPECT_TRUE(input.HasExcludedDataInRange(2, 2));
    EXPECT_FALSE(input.HasExcludedDataInRange(3, 3));
    // No selection set: nothing to exclude.
    EXPECT_EQ(mBundle->ExcludeSelectedData(input, records), 0u);
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(AccessTest, DebugTreeShowsEachInputsChainOneLevelDeeperPerLink)
{
    ZDataInput& input = Attach(AddSeries(Range(4)));
    input.AddUpstreamAdapter(new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 1));
    Attach(nullptr);
    TreeWriter writer;
    mBundle->BuildDebugTree(&writer, 42);
    ASSERT_EQ(writer.mNodes.size(), 6u);
    struct Expected
    {
        int level;
        int kind;
        int parent;
    };
    const Expected expected[] = {{0, 1, -1}, {1, 0, 0}, {2, 4, 1}, {3, 6, 2}, {4, 2, 3}, {1, 0, 0}};
    for (size_t i = 0; i < writer.mNodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writer.mNodes[i]->mLevel, expected[i].level);
        EXPECT_EQ(writer.mNodes[i]->mKind, expected[i].kind);
        EXPECT_EQ(writer.mNodes[i]->mParent, expected[i].parent);
    }
    EXPECT_TRUE(writer.mNodes[0]->mText.startsWith(QStringLiteral("Bundle(0x")));
    EXPECT_EQ(writer.mNodes[0]->mValue, 42);
    EXPECT_EQ(writer.mNodes[2]->mText, QString::fromUtf8("q²"));
    EXPECT_TRUE(writer.mNodes[3]->mText.contains(QStringLiteral("->")));
    EXPECT_TRUE(writer.mNodes[5]->mText.startsWith(QStringLiteral("Input 1(0x")));

    TreeWriter list;
    mBundle->BuildDebugTreeForList(&list, {mBundle.get(), nullptr}, {7});
    ASSERT_EQ(list.mNodes.size(), 7u);
    EXPECT_EQ(list.mNodes[0]->mText, QStringLiteral("BundleSet"));
    EXPECT_EQ(list.mNodes[1]->mLevel, 1);
    EXPECT_EQ(list.mNodes[1]->mValue, 7);
}

// A positive offset shows in its shortest exact form, a negative one with six digits.
TEST_F(AccessTest, DebugTreeWritesOffsetsInTheirOwnForms)
{
    struct Case
    {
        double offset;
        const char* text;
    };
    const Case cases[] = {{0.1, "+0.1"},  {2.5, "+2.5"},
                          {0.0, "+0"},    {1234567.125, "+1234567.125"},
                          {-0.1, "-0.1"}, {-1.234567891, "-1.23457"}};
    ZDataInput& input = Attach(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* offset = new ZAdapterOffset(DataAdapterType::Offset, c.offset);
        input.AddUpstreamAdapter(offset);
        TreeWriter writer;
        mBundle->BuildDebugTree(&writer, 0);
        ASSERT_EQ(writer.mNodes.size(), 3u);
        EXPECT_EQ(writer.mNodes[2]->mText, QString::fromLatin1(c.text));
        offset->RemoveFromChain();
        delete offset;
    }
}

// The one-input bundle as the repository's factory makes it: its input searched, its ranges deleted
// and undone, its exclusions included and undone, its chain described.
TEST_F(NearestTest, OneInputBundleSearchesAndEditsItsInput)
{
    ZDataBundle1D* bundle = Make1D();
    ZDataSet* series = AddSeries(Range(10));
    bundle->SetInputSource(0, TokenOf(series));
    ZData::IDataBundle& shown = *bundle;
    ExpectAllOn(shown, {
                           {0, 4.5, false, 0, 4, 4, true},
                           {0, 4.5, true, 0, 5, 5, true},
                           {1, 4.5, true, 6, -1, 0, false},
                       });

    EXPECT_EQ(bundle->DeleteInputRanges({{0, 6, 7, false}, {0, 1, 2, false}}), 0u);
    EXPECT_EQ(ValuesOf(series), (std::vector<double>{0, 3, 4, 5, 8, 9}));
    EXPECT_EQ(bundle->UndoLastDeletion(), 0u);
    EXPECT_EQ(ValuesOf(series), Range(10));

    Exclude(*bundle->GetInputAt(0), 3, 4);
    EXPECT_EQ(bundle->IncludeAllData(), 0u);
    EXPECT_FALSE(bundle->AnyInputHasExcludedData());
    EXPECT_EQ(bundle->UndoLastExclusion(), 0u);
    EXPECT_TRUE(bundle->InputHasExcludedDataInRange(0, 3, 4));

    TreeWriter writer;
    shown.BuildDebugTree(&writer, 1);
    ASSERT_GE(writer.mNodes.size(), 3u);
    EXPECT_EQ(writer.mNodes[1]->mKind, 0);
    EXPECT_EQ(writer.mNodes.back()->mKind, 2);
    EXPECT_TRUE(writer.mNodes.back()->mText.startsWith(series->GetName()));
}

} // namespace BundleAccessTest
