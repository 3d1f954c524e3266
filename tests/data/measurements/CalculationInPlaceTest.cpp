#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/NeutralCalculationExpression.h"
#include "data/measurements/calculated/ZCalculationThread.h"
#include "data/sets/DataSetFixture.h"
#include "support/WaitFor.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

// A synchronous calculation thread writes the points of an order at the end of a data set straight
// into its records; the worker writes lists the owner's thread takes in. Both must leave the data set
// as a reader, a graph and the change notices see it exactly alike.

namespace {

// x = i + 1 and y = 2i + 1 at point i, unless the case answers the point itself.
class InPlaceFormula : public NeutralCalculationExpression
{
public:
    int EvaluatePoint(const QUuid&, std::uint32_t pointIndex, ICalcInputReader*,
                      const std::vector<ZStoredValue>*, bool, ZCalcValuePair& out) override
    {
        if (mAnswer) {
            const int status = mAnswer(pointIndex, out);
            if (status >= 0)
                return status;
        }
        out.x = ZStoredValue(pointIndex + 1.0);
        out.y = ZStoredValue(2.0 * pointIndex + 1.0);
        return ZCalculationSupport::EvaluationStatus::Valid;
    }
    std::function<int(std::uint32_t, ZCalcValuePair&)> mAnswer;
};

class InPlaceOwner : public ICalculationThreadOwner
{
public:
    bool OnWorkOrderCompleted(ZData::IDataBundle*, ZDataSet* dataSet, std::uint32_t first,
                              std::uint32_t last) override
    {
        mReports.emplace_back(first, last, dataSet != nullptr ? dataSet->GetCount() : 0u);
        return false;
    }
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> mReports;
};

std::uint64_t Bits(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Everything of a data set that a reader, a graph, the undo of a write and the notices see.
struct Seen
{
    // Attribute word and the double's bits of each point.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> x, y;
    std::uint32_t count = 0;
    std::uint32_t recorded = 0;
    // Per segment and series: room, and the order verdict a search uses.
    std::vector<std::tuple<std::uint64_t, bool, int>> caches;
    // First, last, kind, owner finishing, dependent offset change.
    std::vector<std::tuple<int, int, int, bool, bool>> notices;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> reports;
};

struct Order
{
    int kind;
    std::uint32_t first;
    std::uint32_t last;
    bool final;
};

struct Case
{
    const char* name;
    // Points the data set holds before (x = i, y = 100 + i), and those of a second segment after them.
    std::uint32_t before;
    std::uint32_t secondSegment;
    // The room of each new value cache.
    std::uint32_t room;
    bool ownerFinishing;
    std::vector<Order> orders;
    std::function<int(std::uint32_t, ZCalcValuePair&)> answer;
};

constexpr int kAppend = WorkOrderKind::Append;

class CalculationInPlaceTest : public DataSetTest
{
protected:
    void SetUp() override
    {
        DataSetTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
    }

    std::unique_ptr<ZDataSet> MakeTarget(const Case& c)
    {
        auto independent = NewCache(c.room);
        auto dependent = NewCache(c.room);
        for (std::uint32_t i = 0; i < c.before; ++i) {
            EXPECT_EQ(independent->AppendValue(ZStoredValue(double(i))), 0u);
            EXPECT_EQ(dependent->AppendValue(ZStoredValue(100.0 + i)), 0u);
        }
        auto set = std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, true, 1, independent.release(),
                                              dependent.release(), &mOwner);
        if (c.secondSegment != 0) {
            auto x = NewCache(c.room);
            auto y = NewCache(c.room);
            for (std::uint32_t i = 0; i < c.secondSegment; ++i) {
                EXPECT_EQ(x->AppendValue(ZStoredValue(double(c.before + i))), 0u);
                EXPECT_EQ(y->AppendValue(ZStoredValue(200.0 + i)), 0u);
            }
            set->AddRecordingSegment(y.release(), x.release());
            set->RenumberSegments();
        }
        return set;
    }

    // The case's orders through a synchronous thread or through the worker.
    Seen Run(const Case& c, bool synchronous)
    {
        mOwner.mFinishing = c.ownerFinishing;
        std::unique_ptr<ZDataSet> set = MakeTarget(c);
        mTarget = set.get();
        DataChangeRecorder recorder(*set);
        InPlaceFormula formula;
        formula.mAnswer = c.answer;
        InPlaceOwner owner;
        {
            ZCalculationThread thread(synchronous, &owner);
            EXPECT_TRUE(thread.Start(&formula, nullptr, nullptr, {}, set.get()));
            for (const Order& order : c.orders) {
                thread.AddWorkOrder(order.kind, order.first, order.last, order.final, true);
                // One order at a time, so that the worker's queue merges none of them.
                const std::size_t written = &order - c.orders.data() + 1;
                EXPECT_TRUE(WaitFor([&] { return owner.mReports.size() == written; }));
            }
            thread.Stop();
        }
        Seen seen;
        seen.count = set->GetFullCount();
        seen.recorded = set->GetRecordedCount();
        for (std::uint32_t i = 0; i < seen.count; ++i) {
            ZStoredValue x;
            ZStoredValue y;
            set->ReadIndependentValue(i, x, true);
            set->ReadValue(i, y, true);
            seen.x.emplace_back(x.GetAttribute(), Bits(x.GetValue()));
            seen.y.emplace_back(y.GetAttribute(), Bits(y.GetValue()));
        }
        for (int s = 0; s < set->GetSegmentCount(); ++s) {
            for (IDataStorage* storage :
                 {set->GetSegment(s)->GetIndependentStorage(), set->GetSegment(s)->GetDependentStorage()}) {
                auto* cache = dynamic_cast<ZDataCache*>(storage);
                EXPECT_NE(cache, nullptr);
                if (cache == nullptr)
                    continue;
                // The verdict the writes left, before a search works one out.
                const int order = cache->GetOrderState();
                seen.caches.emplace_back(cache->GetMappedBytes(), cache->IsIncreasing(), order);
            }
        }
        for (const ZData::ZDataChangedEventArgs& args : recorder.mSetEvents)
            seen.notices.emplace_back(args.FirstIndex, args.LastIndex, args.ChangeKind, args.IsOwnerFinishing,
                                      args.IsDependentOffsetChange);
        seen.reports = owner.mReports;
        mTarget = nullptr;
        return seen;
    }

    _ThreadWithMessageQueueQT mQueue;
    // The data set of the running case, for answers that write into it as another writer would.
    ZDataSet* mTarget = nullptr;
};

} // namespace

TEST_F(CalculationInPlaceTest, PointsWrittenStraightIntoTheRecordsLeaveWhatTheListsLeave)
{
    const auto plain = [](std::uint32_t, ZCalcValuePair&) { return -1; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bool wroteAlongside = false;
    const Case cases[] = {
        {"a fresh data set", 0, 0, 1000, false, {{kAppend, 0, 299, false}, {kAppend, 300, 999, true}}, plain},
        {"after points already held", 4, 0, 1000, false, {{kAppend, 4, 400, false}}, plain},
        {"one point", 0, 0, 1000, false, {{kAppend, 0, 0, false}, {kAppend, 1, 1, false}}, plain},
        {"while the run is still being written", 0, 0, 1000, true, {{kAppend, 0, 199, false}}, plain},
        {"after a second segment", 3, 5, 1000, false, {{kAppend, 8, 300, false}}, plain},
        {"update and recompute at the end",
         2,
         0,
         1000,
         false,
         {{WorkOrderKind::Update, 2, 40, false}, {WorkOrderKind::Recompute, 41, 90, true}},
         plain},
        {"more points than the room holds", 0, 0, 1000, false, {{kAppend, 0, 1499, false}}, plain},
        {"exactly the room", 0, 0, 1000, false, {{kAppend, 0, 999, false}}, plain},
        // Blocks this large go through the file where they land on room never written.
        {"a large fill of room never written", 0, 0, 100000, false, {{kAppend, 0, 59999, true}}, plain},
        {"no point has a value",
         3,
         0,
         1000,
         false,
         {{kAppend, 3, 200, false}},
         [](std::uint32_t, ZCalcValuePair&) { return 1; }},
        {"points without a value in between",
         0,
         0,
         1000,
         false,
         {{kAppend, 0, 500, false}},
         [](std::uint32_t i, ZCalcValuePair&) { return i % 3 == 1 || (i > 100 && i < 300) ? 1 : -1; }},
        {"empty and NaN values, flags and preview marks",
         0,
         0,
         1000,
         false,
         {{kAppend, 0, 400, false}},
         [nan](std::uint32_t i, ZCalcValuePair& out) {
             out.x = ZStoredValue(i + 1.0);
             if (i % 4 == 0)
                 out.y = ZStoredValue();
             else if (i % 4 == 1)
                 out.y = ZStoredValue(nan);
             else if (i % 4 == 2)
                 out.y = ZStoredValue::FromRaw(ZStoredValue::StateValid | StoredValueMark::kPreview, i);
             else
                 out.y = ZStoredValue::FromRaw(ZStoredValue::StateValid | 0x800u, i);
             return 0;
         }},
        {"an x that falls breaks the order",
         0,
         0,
         1000,
         false,
         {{kAppend, 0, 300, false}},
         [](std::uint32_t i, ZCalcValuePair& out) {
             out.x = ZStoredValue(i < 200 ? i + 1.0 : 1000.0 - i);
             out.y = ZStoredValue(1.0);
             return 0;
         }},
        {"a value for the whole data set after points were placed",
         0,
         0,
         1000,
         false,
         {{kAppend, 0, 400, false}},
         [](std::uint32_t i, ZCalcValuePair& out) {
             if (i != 150)
                 return -1;
             out.x = ZStoredValue(0.0);
             out.y = ZStoredValue(42.0);
             return 2;
         }},
        {"the input ends inside the order",
         0,
         0,
         1000,
         false,
         {{kAppend, 0, 400, false}},
         [](std::uint32_t i, ZCalcValuePair&) { return i >= 130 ? 5 : -1; }},
        {"another writer appends while the points are computed",
         0,
         0,
         1000,
         false,
         {{kAppend, 0, 400, false}},
         [this, &wroteAlongside](std::uint32_t i, ZCalcValuePair&) {
             if (i == 100 && !wroteAlongside && mTarget != nullptr) {
                 wroteAlongside = true;
                 mTarget->AppendValue(ZStoredValue(-1.0), ZStoredValue(-1.0), true);
             }
             return -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wroteAlongside = false;
        const Seen lists = Run(c, false);
        wroteAlongside = false;
        const Seen records = Run(c, true);
        EXPECT_EQ(records.count, lists.count);
        EXPECT_EQ(records.recorded, lists.recorded);
        EXPECT_EQ(records.x, lists.x);
        EXPECT_EQ(records.y, lists.y);
        EXPECT_EQ(records.caches, lists.caches);
        EXPECT_EQ(records.notices, lists.notices);
        EXPECT_EQ(records.reports, lists.reports);
    }
}
