/*
 * Checks how adapters find their place in a chain, pass reads up and notices down, and leave the
 * chain again. Most tests put the fixture's data-set adapter above an input link, then hand
 * further links to the input and let rank decide where they settle. Chain reads the result off the
 * upstream pointers, and ExpectLinkedBothWays confirms that the downstream pointers agree. The
 * links are joined by plain pointers, so a test has to keep clear which of them the chain may
 * delete.
 */
#include "data/adapters/ChainLinks.h"
#include "data/adapters/ZDataAdapter.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/sets/DataSetFixture.h"

#include "core/ids/SharedEnums.h"
#include "support/LogCapture.h"

#include <QDomDocument>

#include <memory>
#include <vector>

namespace ChainTest {

using ChainLinks::Link;
using ChainLinks::MakeInput;
using ChainLinks::Subscriber;

// The adapters from the consumer end up to the upstream end.
std::vector<ZDataAdapter*> Chain(ZDataAdapter& consumer)
{
    std::vector<ZDataAdapter*> out;
    // The consumer itself comes first, so the result is never empty. The walk ends at the first
    // adapter without an upstream and would not end on a ring.
    for (ZDataAdapter* a = &consumer; a != nullptr; a = a->GetUpstream()) {
        out.push_back(a);
    }
    return out;
}

// Every link names its neighbours both ways.
void ExpectLinkedBothWays(const std::vector<ZDataAdapter*>& chain)
{
    // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an empty
    // vector.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        EXPECT_EQ(chain[i]->GetUpstream(), chain[i + 1]);
        EXPECT_EQ(chain[i + 1]->GetDownstream(), chain[i]);
    }
}

// Gives each test a data set with the points (0, 10), (1, 11), (2, 12) and an adapter over it that
// is not yet linked to anything.
class ChainTest : public DataSetTest
{
protected:
    void SetUp() override
    {
        DataSetTest::SetUp();
        mSet = MakeSet({0, 1, 2}, {10, 11, 12});
        mEnd = std::make_unique<ZDataSetAdapter>(mSet.get());
    }

    std::unique_ptr<ZDataSet> mSet;
    // Declared after the set, so it is destroyed first, while the set it was built on still
    // exists.
    std::unique_ptr<ZDataSetAdapter> mEnd;
};

// With nothing upstream a link has no data to ask for: counts are zero, searches give -1, and
// reads and edits give NoDataConnection.
TEST_F(ChainTest, AnAdapterWithoutUpstreamAnswersUnconnected)
{
    Link lone(DataAdapterType::Offset, 300);
    const uint32_t none = DataErrorCode::NoDataConnection;
    ZStoredValue value(5.0);
    QUuid id;
    std::vector<ZStoredValue> block;
    uint32_t n = 3;
    // Both start at 7 so that the zeros below prove that GetCounts wrote them.
    uint32_t count = 7;
    uint32_t recorded = 7;
    EXPECT_EQ(lone.GetCount(), 0u);
    lone.GetCounts(count, recorded);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(recorded, 0u);
    EXPECT_EQ(lone.FindIndex(value, true, false), -1);
    EXPECT_EQ(lone.GetDataInfo(), nullptr);
    // The read fails, and the 5.0 that was in the value beforehand must still be there afterwards.
    EXPECT_EQ(lone.GetValue(0, value), none);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 5.0);
    EXPECT_EQ(lone.GetValues(0, n, block), none);
    // The base behaviour leaves a value as it is, so 5.0 stays 5.0.
    lone.TransformValue(value);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 5.0);
    const std::vector<uint32_t> edits = {
        lone.SetDataAtIndex(0, value, value),
        lone.AppendValue(value, value),
        lone.AppendData({value}, {value}),
        lone.InsertDataAtIndex(0, value, value),
        lone.ModifyDataAtIndex(0, value, value),
        lone.ClearData(),
        lone.DeleteData(id, 0, 1, true),
        lone.ExcludeData(id, 0, 1),
        lone.RecoverExcludedData(id),
    };
    for (uint32_t code : edits) {
        EXPECT_EQ(code, none);
    }
}

// Ranks fall from the consumer to the upstream end. The unit link (50) slips in above the input,
// the offset (300) stays below the unit, and the selection (10) passes both and lands next to the
// data-set adapter.
TEST_F(ChainTest, AdaptersSinkToTheirRankWhateverTheOrderTheyCome)
{
    Link input = MakeInput();
    // The upstream end is linked first, so each later link has to be inserted between two
    // neighbours rather than put on the end.
    input.AddUpstreamAdapter(mEnd.get());
    Link unit(DataAdapterType::UnitConverter, 50);
    Link offset(DataAdapterType::Offset, 300);
    Link selection(DataAdapterType::Selection, 10);
    const struct
    {
        Link* added;
        std::vector<ZDataAdapter*> expected;
    } steps[] = {
        {&unit, {&input, &unit, mEnd.get()}},
        {&offset, {&input, &offset, &unit, mEnd.get()}},
        {&selection, {&input, &offset, &unit, &selection, mEnd.get()}},
    };
    // The steps build on one another: each expected chain holds the links of the steps before it.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.added->GetRank());
        input.AddUpstreamAdapter(step.added);
        EXPECT_EQ(Chain(input), step.expected);
        ExpectLinkedBothWays(Chain(input));
    }
    // From the upstream end: a rank-75 adapter passes the lower ones by and lands below the offset.
    Link quick(DataAdapterType::QuickCalc, 75);
    mEnd->AddDownstreamAdapter(&quick);
    EXPECT_EQ(Chain(input),
              (std::vector<ZDataAdapter*>{&input, &offset, &quick, &unit, &selection, mEnd.get()}));
    ExpectLinkedBothWays(Chain(input));
    // The flag gives the direction: true walks upstream to the data-set adapter, false walks
    // downstream to the input.
    EXPECT_EQ(input.FindChainEnd(true), mEnd.get());
    EXPECT_EQ(mEnd->FindChainEnd(false), &input);
    ZStoredValue value;
    // Plain links pass the index up and the value down unchanged, so index 2 reads the third
    // point's 12 through four links in between.
    ASSERT_EQ(input.GetValue(2, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 12.0);
}

// A link fits upstream of another only with a lower rank. The twin has another type but the same
// rank of 50 as the unit link it is added to, so the equal rank alone keeps it out.
TEST_F(ChainTest, AnAdapterThatDoesNotFitIsLoggedAndStaysUnlinked)
{
    Link input = MakeInput();
    Link unit(DataAdapterType::UnitConverter, 50);
    input.AddUpstreamAdapter(mEnd.get());
    input.AddUpstreamAdapter(&unit);
    Link twin(DataAdapterType::QuickCalc, 50);
    // Capturing starts after the valid links are in place, just before the call that is to be
    // refused.
    LogCapture log;
    unit.AddUpstreamAdapter(&twin);
    EXPECT_TRUE(log.Contains(
        QStringLiteral("ERROR: ZDataAdapter::AddUpstreamAdapter: my pri = 50d, added pri = 50d")))
        << log.Lines().join('\n').toStdString();
    EXPECT_EQ(Chain(input), (std::vector<ZDataAdapter*>{&input, &unit, mEnd.get()}));
    EXPECT_EQ(twin.GetUpstream(), nullptr);
    EXPECT_EQ(twin.GetDownstream(), nullptr);
    // Null arguments are ignored.
    input.AddUpstreamAdapter(nullptr);
    // The chain still has three adapters after both null calls: the input, the unit link and the
    // data-set adapter.
    input.AddDownstreamAdapter(nullptr);
    EXPECT_EQ(Chain(input).size(), 3u);
}

// However long the chain, a notice of the data set reaches a subscriber of the consumer end once, with
// that end as sender and the data set's own argument object; after a middle link leaves, all five
// events flow again between its former neighbours.
TEST_F(ChainTest, NoticesTravelDownOnceAndFlowAgainAfterAMiddleLinkLeaves)
{
    Link input = MakeInput();
    Link unit(DataAdapterType::UnitConverter, 50);
    Link offset(DataAdapterType::Offset, 300);
    Link selection(DataAdapterType::Selection, 10);
    input.AddUpstreamAdapter(mEnd.get());
    for (Link* link : {&unit, &offset, &selection}) {
        input.AddUpstreamAdapter(link);
    }
    Subscriber subscriber;
    subscriber.Follow(input);
    // Receives the address of the argument object that the set itself raises, for comparison with
    // the one that arrives at the input.
    const ZData::ZDataChangedEventArgs* raised = nullptr;
    // Listens directly at the data set, past the chain, and hands out the address of the arguments
    // through mOut, which must be set before the first notice.
    struct Catcher : ZEventHandlerHost
    {
        void On(ZDataSet&, ZData::ZDataChangedEventArgs& args) { *mOut = &args; }
        const ZData::ZDataChangedEventArgs** mOut;
    } catcher;
    catcher.mOut = &raised;
    mSet->mDataSetChangedEvent.AddHandler(MakeDelegate(&catcher, &Catcher::On));

    // The notice passes the data-set adapter, selection, unit and offset on its way to the input,
    // yet has to arrive as a single entry.
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(3.0), ZStoredValue(13.0)), 0u);
    ASSERT_EQ(subscriber.mArgs.size(), 1u);
    EXPECT_EQ(subscriber.mSenders[0], &input);
    // Equal addresses show that the links hand on the same object instead of raising copies. Only
    // the pointers are compared; nothing is read through them.
    EXPECT_EQ(subscriber.mArgs[0], raised);

    // The unit link stands between selection and offset, so these two must now point at each
    // other.
    unit.RemoveFromChain();
    EXPECT_EQ(Chain(input), (std::vector<ZDataAdapter*>{&input, &offset, &selection, mEnd.get()}));
    ExpectLinkedBothWays(Chain(input));
    EXPECT_EQ(unit.GetUpstream(), nullptr);
    EXPECT_EQ(unit.GetDownstream(), nullptr);

    // The second append brings the subscriber to two data changes; the first came while the unit
    // link was still in the chain.
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(4.0), ZStoredValue(14.0)), 0u);
    mSet->SetStartTime(QDateTime::fromMSecsSinceEpoch(5000));
    mSet->BeginScratchSegment();
    mSet->EndScratchSegment();
    ZData::ZDataStatsEventArgs stats;
    // Raised by hand on the selection link, which lies upstream of the closed gap, so the event
    // has to cross the new joint to reach the input.
    selection.mStatsChangedEvent.Raise(selection, stats);
    EXPECT_EQ(subscriber.mArgs.size(), 2u);
    EXPECT_EQ(subscriber.mStartTimes.size(), 1u);
    EXPECT_EQ(subscriber.mBegun, 1);
    EXPECT_EQ(subscriber.mEnded, 1);
    EXPECT_EQ(subscriber.mStats, 1);
}

// The chain is cut at its top: the input and the unit link remain without a source, and reads
// through them answer as if no data had ever been connected.
TEST_F(ChainTest, RemovingTheUpstreamEndLeavesItsDownstreamUnconnected)
{
    Link input = MakeInput();
    Link unit(DataAdapterType::UnitConverter, 50);
    input.AddUpstreamAdapter(mEnd.get());
    input.AddUpstreamAdapter(&unit);
    Subscriber subscriber;
    subscriber.Follow(input);

    mEnd->RemoveFromChain();
    EXPECT_EQ(unit.GetUpstream(), nullptr);
    EXPECT_EQ(mEnd->GetDownstream(), nullptr);
    ZStoredValue value;
    EXPECT_EQ(input.GetValue(0, value), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_EQ(input.GetCount(), 0u);
    // The set itself still accepts data. The notice must stop at the removed adapter, which no
    // longer has a downstream.
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(3.0), ZStoredValue(13.0)), 0u);
    EXPECT_TRUE(subscriber.mArgs.empty());
}

// The search starts with the adapter it is called on, which is why the input finds itself, and
// goes upstream for true or downstream for false.
TEST_F(ChainTest, FindByTypeWalksEitherWayAndTearDownDeletesWhatTheChainOwns)
{
    auto input = std::make_unique<Link>(DataAdapterType::Input, 2147483647u);
    // The chain takes over ownership here. Without release the teardown and the fixture's pointer
    // would both delete the adapter.
    input->AddUpstreamAdapter(mEnd.release());
    // Not deleted in this test, because the chain owns it and the teardown deletes it.
    auto* unit = new Link(DataAdapterType::UnitConverter, 50);
    input->AddUpstreamAdapter(unit);
    Link kept(DataAdapterType::Offset, 300);
    // This link lives on the stack, so the flag has to be cleared before the teardown, which would
    // otherwise delete it.
    kept.mChainOwned = false;
    input->AddUpstreamAdapter(&kept);

    EXPECT_EQ(input->FindAdapterByType(DataAdapterType::UnitConverter, true), unit);
    EXPECT_EQ(input->FindAdapterByType(DataAdapterType::Input, true), input.get());
    EXPECT_EQ(input->FindAdapterByType(DataAdapterType::Smooth, true), nullptr);
    // The offset has rank 300 and so sits downstream of the unit link: the search finds it with
    // false and misses it with true.
    EXPECT_EQ(unit->FindAdapterByType(DataAdapterType::Offset, false), &kept);
    EXPECT_EQ(unit->FindAdapterByType(DataAdapterType::Offset, true), nullptr);

    // The chain-owned data-set and unit adapters go; the other one is only unlinked.
    ZDataAdapter::TearDownChainAbove(*input);
    EXPECT_EQ(input->GetUpstream(), nullptr);
    EXPECT_EQ(kept.GetUpstream(), nullptr);
    EXPECT_EQ(kept.GetDownstream(), nullptr);
    // The set outlives its deleted adapter, so an append must still work with that listener gone.
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(3.0), ZStoredValue(13.0)), 0u);
}

// Rank fixes a link's place, so SetRank takes effect before linking (50 becomes 60) and is ignored
// afterwards (70 leaves 60).
TEST_F(ChainTest, RankChangesOnlyWhileUnlinkedOrThroughOpen)
{
    Link input = MakeInput();
    Link unit(DataAdapterType::UnitConverter, 50);
    unit.SetRank(60);
    EXPECT_EQ(unit.GetRank(), 60u);
    input.AddUpstreamAdapter(&unit);
    unit.SetRank(70);
    EXPECT_EQ(unit.GetRank(), 60u);

    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataAdapter"));
    EXPECT_TRUE(unit.Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("DataAdapterRank")), QStringLiteral("60"));
    // The cases run one after another on the same linked adapter. "45" is taken as 45, while text
    // that is no number, such as "abc", gives rank 0 and Open still succeeds.
    const struct
    {
        const char* text;
        uint32_t rank;
    } cases[] = {{"45", 45}, {"abc", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        element.setAttribute(QStringLiteral("DataAdapterRank"), QString::fromLatin1(c.text));
        // Open sets the rank even on a linked adapter.
        EXPECT_TRUE(unit.Open(element));
        EXPECT_EQ(unit.GetRank(), c.rank);
    }
    element.removeAttribute(QStringLiteral("DataAdapterRank"));
    unit.SetRank(9);
    EXPECT_TRUE(unit.Open(element));
    // A missing attribute is no failure either: Open returns true and the rank is 0.
    EXPECT_EQ(unit.GetRank(), 0u);
}

} // namespace ChainTest
