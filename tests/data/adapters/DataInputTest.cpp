/*
 * Exercises ZDataInput, the consumer end of a chain of data adapters, from connecting it to a
 * source through reads, caches, edits, statistics, accuracy inputs and use from two threads. The
 * fixture builds a time data set, a fake measurement that serves it and an input that reports to a
 * recording owner, and takes them down in the opposite order. Reads and edits travel from the
 * input up the chain to a SetLink, which forwards them to the data set; changes of the set travel
 * back down through the link to the input and its owner. The tests judge behaviour by returned
 * codes and values, by what the owner and listener noted and by what the link counted. A
 * connection has to come before its links, because connecting to a new source deletes the
 * chain-owned links already there.
 */
#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "core/numerics/ZCalcSmoothingKernel.h"
#include "data/NeutralCalculationExpression.h"
#include "data/UnitTableFixture.h"
#include "data/adapters/IInputOwner.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/VisitChecks.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/analysis/ZDataStats.h"
#include "data/analysis/ZDataStatsCalculation.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/repository/ZDataRepository.h"
#include "data/selections/ZSelectionSet.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSource.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZRecordCache.h"

#include "support/FakeDataSources.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace DataInputTest {

// What the index mappings answer when there is no matching row. As an unsigned value it is also -1
// converted to uint32_t, and so it serves as the bad begin index of a guarded edit further down.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Returns a raw pointer that the caller has to own; the fixture puts it straight into a
// unique_ptr. The first of the two storage caches takes the independent values and the second the
// dependent ones, the same order in which the interval test passes its two caches.
ZDataSet* NewTimeSet()
{
    return new ZDataSet(QUuid::createUuid(), 1, 1, false, 1,
                        ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                        ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), nullptr);
}

// The measurement an input reads: one data set, the source type and data type a test gives.
class Measurement : public FakeDataMeasurement<>
{
public:
    // The set is borrowed and may be null. A measurement without a set stands for a source that
    // has no data, and the tests use one when they need a second source that differs from the
    // fixture's.
    explicit Measurement(ZDataSet* set, int32_t type = DataMeasSourceType::SenseAndControl)
        : mSet(set), mType(type)
    {
    }
    int32_t GetDataSourceType() const override { return mType; }
    int32_t GetDataType() const override { return mDataType; }
    QUuid GetEUID() const override { return mEUID; }
    ZData::IDataInfo* GetDataInfo(const QUuid& id) override
    {
        // Just the id of the held set is known here. Any other id gives null, and that is how the
        // tests bring an input into the state of having a source but no data set, with the id left
        // pending.
        return mSet != nullptr && id == mSet->GetDataSetID() ? mSet : nullptr;
    }
    double GetDefaultAccuracy() const override { return mAccuracy; }
    uint32_t GetLiveValue(ZStoredValue& value, ZStoredValue& reference) override
    {
        // The answer is in stored units and the code is 0 each time, so a different code or a
        // converted number seen at the input comes from the input or its links.
        value = ZStoredValue(mLive[0]);
        reference = ZStoredValue(mLive[1]);
        return 0;
    }
    int32_t GetIndependentSource(const QUuid& id, QUuid&) const override
    {
        // With its own set id it answers 1, with any other id -1. An input that follows the set
        // therefore reports type 1, and after it is pointed at an unknown id it reports 2, from
        // the overload below that takes no set id.
        return mSet != nullptr && id == mSet->GetDataSetID() ? mSetIndVarType : -1;
    }
    int32_t GetIndependentSource(QUuid&) const override { return mDefaultIndVarType; }
    // The two types differ on purpose of the checks: the number an input reports tells which of
    // the two overloads it went by.
    int32_t mSetIndVarType = 1;
    int32_t mDefaultIndVarType = 2;
    double GetDefaultMinimumDisplayValue() const override { return mDisplay[0]; }
    double GetDefaultMaximumDisplayValue() const override { return mDisplay[1]; }
    // Stored units, like the display range below. Through the metre to centimetre link 1.5 and 2.0
    // become 150 and 200, and the range of -1 to 3 becomes -100 to 300.
    double mLive[2] = {1.5, 2.0};
    double mDisplay[2] = {-1.0, 3.0};
    ZNumberFormatter GetNumberFormatter() const override { return mFormatter; }

    // Not owned. The interval test replaces the fixture's data set and then has to point this at
    // the new one before it connects.
    ZDataSet* mSet;
    int32_t mType;
    int32_t mDataType = 1;
    double mAccuracy = 0.0;
    ZNumberFormatter mFormatter;
    // A fresh id for each instance, so that token matching can tell two measurements of this class
    // apart.
    QUuid mEUID = QUuid::createUuid();
};

// A calculation over the test's data set whose formula carries the property bits a test gives.
class FlaggedExpression : public NeutralCalculationExpression
{
public:
    // Every bit of the mask has to be set for a yes. Asked for 0x800000, flags of 0x400000 answer
    // false because the two share no bit; a mask of 0 answers true whatever the flags are.
    bool HasTypeFlags(int mask) const override { return (mFlags & mask) == mask; }
    bool IsValid(bool) const override { return mValid; }
    int mFlags = 0;
    bool mValid = true;
};

// Stands in for a calculation as a data source: it serves one data set and holds the expression a
// test hands it. The remaining calculation calls do nothing or give a fixed answer, so no
// recalculation ever changes the set behind a test's back.
class CalculationMeasurement : public FakeDataMeasurement<ZData::ICalculationMeasurement>
{
public:
    explicit CalculationMeasurement(ZDataSet* set) : mSet(set) {}
    int32_t GetDataSourceType() const override { return DataMeasSourceType::Calculation; }
    int32_t GetDataType() const override { return 1; }
    QUuid GetEUID() const override { return mEUID; }
    ZData::IDataInfo* GetDataInfo(const QUuid& id) override
    {
        return mSet != nullptr && id == mSet->GetDataSetID() ? mSet : nullptr;
    }
    void SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool, bool) override
    {
        // Stores the pointer and raises no event. The readiness test calls this while the input is
        // connected and expects a new answer at once, so the input has to look at the expression
        // when it is asked.
        mExpression = expression;
    }
    ZCalculationSupport::ICalculationExpression* GetExpression() const override { return mExpression; }
    bool RaiseSourceTypeChanging(const QUuid&, int32_t) override { return false; }
    void RaiseExpressionChanged() override {}
    void SetSourceMarker(bool) override {}
    bool GetSourceMarker() const override { return false; }
    bool CollectDataTokens(bool, bool, QList<ZDataToken>&) override { return false; }
    void Recalculate(bool) override {}
    bool StopCalculations() override { return true; }
    void UpdateCalculation() override {}
    void BeginHold() override {}
    int32_t EndHold() override { return 0; }
    void DescribeBundle(ZData::IDebugTreeWriter*) const override {}
    void ForwardTesterValue(double) override {}

    ZDataSet* mSet;
    // Borrowed, and null until a test sets it, which is the state of a calculation without a
    // formula. The tests declare the expression before the measurement, so the expression is
    // destroyed after it.
    ZCalculationSupport::ICalculationExpression* mExpression = nullptr;
    QUuid mEUID = QUuid::createUuid();
};

// A data-set adapter of the test's own over a data set: reads and edits go to the data set, its data
// changes come down the chain; it notes where block reads start and counts the edits that reach it, and
// its block reads can be made to fail.
class SetLink : public ZDataAdapter
{
public:
    // Rank 0 lets the link settle at the upstream end, behind links of rank 100 or 500, in
    // whatever order they are added. It joins the set's event right here, so it hears changes even
    // before it is part of a chain.
    explicit SetLink(ZDataSet& set) : ZDataAdapter(0), mSet(set)
    {
        set.mDataChangedEvent.AddHandler(MakeDelegate(this, &SetLink::OnSet));
    }
    ~SetLink() override
    {
        // The data set outlives the input and its links in these tests, so a handler left behind
        // would be called on a deleted link by the next append. The check skips the removal when
        // the link is no longer joined to the event.
        if (HasJoined(&mSet.mDataChangedEvent)) {
            mSet.mDataChangedEvent.RemoveHandler(MakeDelegate(this, &SetLink::OnSet));
        }
    }
    ZDataAdapter* Clone() const override { return nullptr; }
    // Reporting the data-set type is what lets the input accept edits through this link: the same
    // connection without it refuses them with NoDataConnection.
    int32_t GetAdapterType() const override { return DataAdapterType::DataSet; }
    void GetDescriptor(ZDataAdapterDescriptor& d) const override { d.mAdapterType = GetAdapterType(); }
    // The chain deletes this link when the input connects elsewhere. Tests therefore create it
    // with new, never delete it themselves, and must not use their pointer to it after such a
    // reconnect.
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    // Saying yes keeps the fixed intervals of the source valid across the link; with no there
    // would be no dependent interval to report at the input.
    bool KeepsSourceQuantity() const override { return true; }

    ZData::IDataInfo* GetDataInfo() override { return &mSet; }
    uint32_t GetCount() const override { return mSet.GetCount(); }
    uint32_t GetRecordedCount() const override { return mSet.GetRecordedCount(); }
    uint32_t GetValue(uint32_t i, ZStoredValue& out) const override { return mSet.GetValue(i, out); }
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        // The start is noted before the failure check, so a read that is made to fail is listed as
        // well.
        mBlockStarts.push_back(first);
        if (mFailReads != 0) {
            // Setting the count to 0 tells the caller that no values came with the code; the
            // output vector is left as it was.
            n = 0;
            return mFailReads;
        }
        return mSet.GetValues(first, n, out);
    }
    uint32_t GetIndependentValue(uint32_t i, ZStoredValue& out) const override
    {
        return mSet.GetIndependentValue(i, out);
    }
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        return mSet.GetIndependentValues(first, n, out);
    }
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override
    {
        return mSet.GetValueAtIndependent(x, index, out);
    }
    uint32_t GetLastValue(ZStoredValue& out) const override { return mSet.GetLastValue(out); }
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override
    {
        return mSet.FindIndex(x, roundUp, mustExist);
    }
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override
    {
        return mSet.FindIndexOfIndependentValue(x);
    }
    uint32_t GetLatestValue(ZStoredValue& out) const override { return mSet.GetLatestValue(out); }
    uint32_t GetText(uint32_t i, ZStoredString& out) const override { return mSet.GetText(i, out); }
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override
    {
        return mSet.IsRangeEmpty(first, n, allEmpty);
    }
    uint32_t SetDataAtIndex(uint32_t i, const ZStoredValue& x, const ZStoredValue& y) override
    {
        // Counted before the set is asked, so an edit that the set itself refuses still counts. A
        // count of 0 therefore means that the input turned the edit away before it got this far.
        ++mEdits;
        return mSet.SetDataAtIndex(i, x, y);
    }
    uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last) override
    {
        ++mEdits;
        return mSet.ClearDataRangeAtIndex(first, last);
    }
    uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable) override
    {
        ++mEdits;
        return mSet.DeleteData(id, first, last, undoable);
    }
    uint32_t RecoverDeletedDataBlock(const QUuid& id) override
    {
        ++mEdits;
        return mSet.RecoverDeletedDataBlock(id);
    }
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) override
    {
        ++mEdits;
        return mSet.ExcludeData(id, first, last);
    }
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) override
    {
        ++mEdits;
        return mSet.IncludeData(id, first, last);
    }
    uint32_t RecoverExcludedData(const QUuid& id) override { return mSet.RecoverExcludedData(id); }

    void OnSet(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args)
    {
        // Passes the same argument object on but names this link as the sender instead of the data
        // set. The listener test relies on it when it compares the noted sender with the link.
        mDataChangedEvent.Raise(*this, args);
    }

    ZDataSet& mSet;
    int mEdits = 0;
    uint32_t mFailReads = 0; // block reads answer this code when set
    // Mutable because the block read that fills it is const. Tests clear it before a read to see
    // the starts of that read alone.
    mutable std::vector<uint32_t> mBlockStarts;
};

// A link of the given rank that changes nothing and can be copied.
class PlainLink : public ZDataAdapter
{
public:
    explicit PlainLink(uint32_t rank) : ZDataAdapter(rank) {}
    // The copy keeps the rank, and so it would take the same place in another chain.
    ZDataAdapter* Clone() const override { return new PlainLink(mRank); }
    int32_t GetAdapterType() const override { return DataAdapterType::Offset; }
    void GetDescriptor(ZDataAdapterDescriptor& d) const override { d.mAdapterType = GetAdapterType(); }
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }
};

// Notes what the input tells its owner, in order.
class Owner : public IInputOwner
{
public:
    // This call, like the others that are recorded, adds one word to a single list, so a test can
    // compare the kind, the number and the order of calls at once. The callbacks for units and the
    // singleton value stay empty and leave no trace in it.
    void OnInputDataSetDeleted(ZDataInput&, ZData::ZDataSetDeletedEventArgs&) override
    {
        mCalls.push_back("set deleted");
    }
    void OnInputUnitChanged(ZDataInput&, ZData::ZUnitChangedEventArgs&) override {}
    void OnInputDisplayUnitChanged(ZDataInput&, ZData::ZUnitChangedEventArgs&) override {}
    void OnInputDataSourceDeleted(ZDataInput&, ZData::ZDataSourceDeletedEventArgs&) override
    {
        mCalls.push_back("source deleted");
    }
    void OnInputDataChanged(ZDataInput&, ZData::ZDataChangedEventArgs&) override { mCalls.push_back("data"); }
    void OnInputSingletonValueChanged(ZDataInput&) override {}
    void OnInputStatsChanged(ZDataInput&, ZData::ZDataStatsEventArgs& args) override
    {
        mCalls.push_back("stats");
        // The result is copied, since the arguments belong to the caller. The word in the call
        // list gives the order, this list the contents.
        mStats.push_back(args.mResult);
    }
    void OnInputNumberFormatterChanged(ZDataInput&, ZData::ZInputNumberFormatterChangedEventArgs&) override
    {
        mCalls.push_back("formatter");
    }
    void OnInputErrorOptionsChanged(ZDataInput&, ZData::ZErrorOptionsChangedEventArgs& args) override
    {
        mCalls.push_back("errors");
        mErrorOptions.push_back({args.mAccuracyChanged, args.mKind, args.mValue, args.mAccuracyType});
    }
    // Answers the same id whatever it is asked about. It is null until a test sets it, which
    // leaves the input without a choice.
    QUuid ChooseErrorDataSet(int32_t, int32_t, const ZDataToken&) override { return mChosen; }
    void GetIndependentMeasurements(std::vector<ZData::IIndependentMeasurement*>& out) override
    {
        // Replaces what the caller passed in. The list may hold null entries: the test of the axes
        // puts one first.
        out = mIndependents;
    }
    std::vector<ZData::IIndependentMeasurement*> mIndependents;

    struct ErrorOptions
    {
        bool changed;
        int32_t kind;
        double value;
        int32_t type;
    };
    std::vector<std::string> mCalls;
    std::vector<ZDataStatsResult> mStats;
    std::vector<ErrorOptions> mErrorOptions;
    QUuid mChosen;
};

// Notes the input's own data-changed event and who it names as sender.
class Listener : public ZEventHandlerHost
{
public:
    // Keeps only the sender's address, to compare which object it was; it is not meant to be read
    // through later.
    void OnChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs&) { mSenders.push_back(&sender); }
    std::vector<const ZData::IDataRead*> mSenders;
};

// An input connected to a measurement with one time data set, read through a data-set link.
class DataInputTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because NewTimeSet needs the repository's storage caches.
        // The measurement takes the set's address and the input the owner's, so each is made after
        // what it points to.
        RepositoryTest::SetUp();
        mSet.reset(NewTimeSet());
        mMeasurement = std::make_unique<Measurement>(mSet.get());
        mInput = std::make_unique<ZDataInput>(&mOwner, 0);
    }
    void TearDown() override
    {
        // The input goes first because deleting it drops its links, and the destructor of SetLink
        // still reaches into the data set's event. The measurement holds a plain pointer to the
        // set, so it goes next.
        mInput.reset();
        mMeasurement.reset();
        mSet.reset();
        RepositoryTest::TearDown();
    }
    void Fill(uint32_t n, double step = 1.0)
    {
        for (uint32_t i = 0; i < n; ++i) {
            // Row i gets time i * step and value 10 + i, so a value read back names the row it
            // came from. After Fill(20000, 0.5), for example, row 201 has time 100.5 and value
            // 211.
            ASSERT_EQ(mSet->AppendValue(ZStoredValue(i * step), ZStoredValue(10.0 + i)), 0u);
        }
    }
    // Connects the input and puts the data-set link at the chain's upstream end.
    SetLink* Connect(int32_t type = DataMeasSourceType::SenseAndControl)
    {
        mMeasurement->mType = type;
        // Connecting has to come first: a new source deletes the chain-owned links that are
        // already there, and the link added below would go with them.
        mInput->SetDataSource(mMeasurement.get(), mSet->GetDataSetID());
        auto* link = new SetLink(*mSet);
        // From here on the chain owns the link. The returned pointer is borrowed and holds until
        // the input is connected to something else.
        mInput->AddUpstreamAdapter(link);
        return link;
    }

    // Declared ahead of the input, which keeps its address, so that it is also destroyed after it.
    Owner mOwner;
    std::unique_ptr<ZDataSet> mSet;
    std::unique_ptr<Measurement> mMeasurement;
    std::unique_ptr<ZDataInput> mInput;
};

// The links are added as 0, 500, 100, but seen from the input the chain reads 500, 100, 0. The
// rank alone decides the place, and the highest rank sits next to the input.
TEST_F(DataInputTest, TheInputIsTheChainsConsumerEndAndAddedLinksSinkByRank)
{
    ZDataAdapterDescriptor descriptor;
    mInput->GetDescriptor(descriptor);
    EXPECT_EQ(descriptor.mAdapterType, 1004);
    // The largest value of a signed 32-bit integer, so no link can have a rank that sorts it
    // behind the input.
    EXPECT_EQ(descriptor.mRank, 2147483647);
    EXPECT_EQ(descriptor.mOperation, 0);
    EXPECT_EQ(mInput->Clone(), nullptr);
    EXPECT_FALSE(mInput->IsChainOwned());

    SetLink* link = Connect();
    auto* high = new PlainLink(500);
    auto* low = new PlainLink(100);
    mInput->AddUpstreamAdapter(high);
    mInput->AddUpstreamAdapter(low);
    EXPECT_EQ(mInput->GetUpstream(), high);
    EXPECT_EQ(high->GetUpstream(), low);
    EXPECT_EQ(low->GetUpstream(), link);
    EXPECT_TRUE(mInput->CanEdit());

    // Adding the input downstream of something, or taking it out, changes nothing.
    mInput->RemoveFromChain();
    EXPECT_EQ(mInput->GetUpstream(), high);

    // A new source without keeping the chain removes and deletes every chain-owned link.
    Measurement other(nullptr);
    // The three link pointers above dangle after this call. With the data-set link gone there is
    // nothing left to edit, which is why CanEdit turns false.
    mInput->SetDataSource(&other, QUuid::createUuid());
    EXPECT_EQ(mInput->GetUpstream(), nullptr);
    EXPECT_FALSE(mInput->CanEdit());
}

// The count serves as the probe: the source has 3 rows and the aligned cache 1, so it tells
// whether the caches survived a call.
TEST_F(DataInputTest, ConnectionsThatChangeNothingOrFindNoDataSet)
{
    Fill(3);
    Connect();
    ASSERT_EQ(mInput->GetCount(), 3u);
    mInput->CreateReferenceCaches(false);
    // A single row that refers to source row 0. Once it is flushed, the input counts the one
    // aligned row in place of the three of the source.
    mInput->AppendToWriteCache(ZStoredValue(1.0), 0);
    mInput->FlushWriteCache();
    mOwner.mCalls.clear();

    // The followed data set again: no reset, nobody told.
    mInput->SetDataSource(mMeasurement.get(), mSet->GetDataSetID());
    // Still 1, so the caches were kept. A reset would have dropped them and brought the source's
    // count of 3 back.
    EXPECT_EQ(mInput->GetCount(), 1u);
    EXPECT_TRUE(mOwner.mCalls.empty());

    // An id the measurement does not have: the data set goes, the id waits.
    const QUuid missing = QUuid::createUuid();
    mInput->SetDataSource(mMeasurement.get(), missing);
    EXPECT_EQ(mInput->GetPendingDataSetID(), missing);
    EXPECT_FALSE(mInput->CanEdit());
    EXPECT_FALSE(mInput->HasReferenceCaches());
    // Here the caches and the link are both gone, so neither the aligned row nor the rows of the
    // former set are counted any more.
    EXPECT_EQ(mInput->GetCount(), 0u);
    EXPECT_EQ(mInput->GetUpstream(), nullptr);
}

// A bundle asks whether an input reads a token's source; the repository's catch-all token names any one.
TEST_F(DataInputTest, ATokenMatchesTheInputsSourceItsAbsenceOrAnySource)
{
    const ZDataToken any = mRepository->GetAnySourceToken();
    // A default token names no source. It matches an input without a source and stops matching
    // once the input is connected.
    const ZDataToken none;
    Measurement other(nullptr);
    const ZDataToken others(other.GetEUID(), QUuid(), 0, UnitCode::None);
    EXPECT_TRUE(mInput->MatchesSource(none));
    // The catch-all token needs some source to be there; an unconnected input does not match it.
    EXPECT_FALSE(mInput->MatchesSource(any));
    Connect();
    // Built with a null data-set id although the input follows a set, and expected to match all
    // the same: the source alone is compared.
    const ZDataToken own(mMeasurement->GetEUID(), QUuid(), 0, UnitCode::None);
    struct Case
    {
        const char* name;
        const ZDataToken& token;
        bool matches;
    } cases[] = {{"own", own, true}, {"any", any, true}, {"other", others, false}, {"none", none, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(mInput->MatchesSource(c.token), c.matches) << c.name;
    }
}

// Sources whose values may be empty on purpose never report an empty block while it lies in the data;
// others answer what the data set answers.
TEST_F(DataInputTest, BlocksOfSourcesThatAreNeverEmptyAreNotReportedEmpty)
{
    for (uint32_t i = 0; i < 3; ++i) {
        // Each row has a time but an empty value, so the data set itself would call any block
        // inside the run empty.
        ASSERT_EQ(mSet->AppendValue(ZStoredValue(double(i)), ZStoredValue()), 0u);
    }
    FlaggedExpression expression;
    CalculationMeasurement calculation(mSet.get());
    calculation.SetExpression(&expression, false, false);
    // Blocks of two starting at row 1 cover rows 1 and 2, the end of the run. A start at 3 is one
    // past the last row and gives code 2 with the block reported empty, whatever the source is. Of
    // the two flag values only 0x800000 makes the empty values of a calculation count as intended.
    struct Case
    {
        const char* name;
        ZData::IDataSource* source;
        int flags;
        uint32_t first;
        uint32_t code;
        bool allEmpty;
    } cases[] = {
        {"user-entered", mMeasurement.get(), 0, 1, 0, false},
        {"user-entered past the data", mMeasurement.get(), 0, 3, 2, true},
        {"calculation that says so", &calculation, 0x800000, 1, 0, false},
        {"calculation past the data", &calculation, 0x800000, 3, 2, true},
        {"other calculation", &calculation, 0x400000, 1, 0, true},
    };
    for (const Case& c : cases) {
        mMeasurement->mType = DataMeasSourceType::UserEnteredData;
        expression.mFlags = c.flags;
        mInput->SetDataSource(c.source, mSet->GetDataSetID());
        // A new link for each case, because disconnecting at the end of the round deletes the one
        // before.
        mInput->AddUpstreamAdapter(new SetLink(*mSet));
        // Starts as true, so the cases that expect false pass only if the call writes its answer.
        bool allEmpty = true;
        EXPECT_EQ(mInput->AreValuesEmpty(c.first, 2, allEmpty), c.code) << c.name;
        EXPECT_EQ(allEmpty, c.allEmpty) << c.name;
        // Disconnects before the next case. After the last one it also keeps the fixture's input
        // from holding on to the calculation, a local that is destroyed before the input.
        mInput->SetDataSource(nullptr, QUuid());
    }
}

// A source is ready unless it is a calculation without a valid formula.
TEST_F(DataInputTest, OnlyACalculationWithoutAValidFormulaIsNotReady)
{
    // An input without any source counts as ready as well; only a calculation can say no.
    EXPECT_TRUE(mInput->IsSourceReady());
    Connect();
    EXPECT_TRUE(mInput->IsSourceReady());
    FlaggedExpression expression;
    CalculationMeasurement calculation(mSet.get());
    mInput->SetDataSource(&calculation, mSet->GetDataSetID());
    // The calculation is connected but has no expression yet. Setting one, or changing its
    // validity, alters the answer straight away without a new connection.
    EXPECT_FALSE(mInput->IsSourceReady());
    calculation.SetExpression(&expression, false, false);
    EXPECT_TRUE(mInput->IsSourceReady());
    expression.mValid = false;
    EXPECT_FALSE(mInput->IsSourceReady());
    // The calculation is a local and ends before the fixture's input, so the input has to let go
    // of it here.
    mInput->SetDataSource(nullptr, QUuid());
}

// What the input tells of its data: the followed data set's, the measurement's default one's without it.
TEST_F(DataInputTest, TheIndependentVariableSymbolAndSourceFollowTheDataSet)
{
    ZDataSymbol symbol;
    EXPECT_EQ(mInput->GetIndependentVariableType(), 0);
    EXPECT_FALSE(mInput->IsDataSetTimeBased());
    EXPECT_EQ(mInput->GetDataSetSource(), nullptr);
    EXPECT_FALSE(mInput->GetSymbol(symbol));

    Connect();
    // The type comes from the measurement's answer for this set id, which is 1. After the switch
    // to an unknown id below, the answer is the measurement's default of 2, and the input no
    // longer counts as time-based.
    EXPECT_EQ(mInput->GetIndependentVariableType(), 1);
    EXPECT_TRUE(mInput->IsDataSetTimeBased());
    EXPECT_EQ(mInput->GetDataSetSource(), mMeasurement.get());
    // A symbol is taken as a copy, changed and then set again; changing the copy alone would not
    // reach the set.
    ZDataSymbol expected = mSet->GetSymbol();
    expected.SetColor(ZColor(0x123456));
    mSet->SetSymbol(expected);
    ASSERT_TRUE(mInput->GetSymbol(symbol));
    EXPECT_EQ(symbol.GetColor().GetValue(), 0x123456u);

    mInput->SetDataSource(mMeasurement.get(), QUuid::createUuid());
    EXPECT_EQ(mInput->GetIndependentVariableType(), 2);
    EXPECT_FALSE(mInput->IsDataSetTimeBased());
    EXPECT_FALSE(mInput->GetSymbol(symbol));
}

// Uses a real measurement in place of the fake. Connecting alone puts a data-set adapter in the
// chain here, so no SetLink is added.
TEST_F(DataInputTest, AMeasurementsDataSetIsReadAndEditedThroughItsDataSetAdapter)
{
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    mRepository->AddDataSource(source->GetDataSourceInterface());
    const QUuid id = QUuid::createUuid();
    source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    ZDataSet* set = source->GetDataSet(id);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(set->AppendValue(ZStoredValue(double(i)), ZStoredValue(2.0 * i)), 0u);
    }
    mInput->SetDataSource(source, id);
    ASSERT_NE(mInput->GetUpstream(), nullptr);
    EXPECT_EQ(mInput->GetUpstream()->GetAdapterType(), int32_t(DataAdapterType::DataSet));
    EXPECT_TRUE(mInput->CanEdit());
    EXPECT_TRUE(mInput->IsReadCacheEnabled());
    EXPECT_EQ(mInput->GetCount(), 4u);

    // An edit typed at the input lands in the data set; its change comes back once.
    mOwner.mCalls.clear();
    // Row 1 keeps its time of 1.0 while its value goes from 2.0 to 7.0. The input asks the chain
    // to edit and hears of it through the data set's event, which must reach the owner as a single
    // call.
    EXPECT_EQ(mInput->SetDataAtIndex(1, ZStoredValue(1.0), ZStoredValue(7.0)), 0u);
    ZStoredValue value;
    ASSERT_EQ(set->GetValue(1, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 7.0);
    EXPECT_EQ(mOwner.mCalls, (std::vector<std::string>{"data"}));

    // Another read access starts the read window over.
    EXPECT_EQ(mInput->GetValueCached(1, value), 0u);
    mInput->SetReadAccessKind(2);
    EXPECT_EQ(dynamic_cast<ZDataSetAdapter*>(mInput->GetUpstream())->GetReadAccessKind(), 2);
    EXPECT_EQ(mInput->GetValueCached(1, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 7.0);
}

// The road a display takes: a run recorded in blocks in the repository, read by an input through unit
// conversion, an offset and smoothing over the measurement's data-set adapter, matches the run computed
// directly; a value typed at the input lands in the data set in its stored unit.
TEST_F(DataInputTest, ARunReadThroughUnitOffsetAndSmoothingMatchesADirectComputation)
{
    // The unit codes set further down are converted by way of this table, so it has to be loaded
    // before the first read through the unit link.
    LoadFixtureUnitTable();
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    mRepository->AddDataSource(source->GetDataSourceInterface());
    const QUuid id = QUuid::createUuid();
    source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    ZDataSet* set = source->GetDataSet(id);
    std::vector<ZStoredValue> stored;
    for (int block = 0; block < 4; ++block) {
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        for (int i = 0; i < 9; ++i) {
            // Numbers the rows through all four blocks: block 2, entry 3 is row 21 at time 5.25.
            // The append in blocks must read back as one run of 36 rows.
            const int n = block * 9 + i;
            times.emplace_back(0.25 * n);
            values.emplace_back(std::cos(0.4 * n) - 0.03 * n);
        }
        stored.insert(stored.end(), values.begin(), values.end());
        ASSERT_EQ(set->AppendData(times, values), 0u);
    }
    mInput->SetDataSource(source, id);
    ASSERT_NE(mInput->GetUpstream(), nullptr);
    auto* unit = new ZUnitConverterAdapter();
    unit->GetConverter().SetBaseUnit(1280);      // metre
    unit->GetConverter().SetConverterUnit(1281); // centimetre
    // The order of these calls does not decide the order of the calculation. The expected value
    // multiplies by 100 first and then subtracts 4, so the chain has to place the unit link ahead
    // of the offset although it is added last.
    mInput->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::Offset, -4.0));
    mInput->AddUpstreamAdapter(new ZSmoothAdapter(20, 5));
    mInput->AddUpstreamAdapter(unit);
    ASSERT_EQ(mInput->GetCount(), 36u);

    // Smoothing is linear, so smoothing the stored run and then scaling it is the same computation.
    ZCalcSmoothingKernel kernel;
    ASSERT_TRUE(kernel.SetSpanAndMode(5, ZCalcSmoothingKernel::kSavitzkyGolay));
    uint32_t n = 36;
    std::vector<ZStoredValue> shown;
    ASSERT_EQ(mInput->GetValues(0, n, shown), 0u);
    ASSERT_EQ(n, 36u);
    for (int i = 0; i < 36; ++i) {
        int32_t before = 0;
        int32_t after = 0;
        // Gives the number of rows used on either side of row i. The row i - before is then the
        // first sample of the window, and the pointer handed to Apply starts there.
        ASSERT_TRUE(kernel.GetWindowBounds(i, 36, before, after));
        const double expected =
            kernel.Apply(before, after, stored.data() + (i - before), 5).GetValue() * 100.0 - 4.0;
        EXPECT_NEAR(shown[static_cast<size_t>(i)].GetValue(), expected, 1e-9) << i;
        ZStoredValue single;
        ASSERT_EQ(mInput->GetValue(static_cast<uint32_t>(i), single), 0u);
        EXPECT_NEAR(single.GetValue(), expected, 1e-9) << i;
    }
    // A visit through the links hands out the same values, for ranges inside and past the run.
    for (const uint32_t first : {0u, 7u, 35u, 36u}) {
        ExpectVisitEqualsRead(*mInput, first, 30);
    }

    // 96 cm shown with the offset of -4 is 1 m stored.
    ASSERT_EQ(mInput->SetDataAtIndex(10, ZStoredValue(2.5), ZStoredValue(96.0)), 0u);
    ZStoredValue value;
    ASSERT_EQ(set->GetValue(10, value), 0u);
    EXPECT_NEAR(value.GetValue(), 1.0, 1e-12);
    mInput.reset();
}

TEST_F(DataInputTest, AnInputWithoutOwnerWhoseSourceIsDeletedEndsUnconnected)
{
    // With a null owner the input has nobody to report to, so the events below have to be handled
    // without a callback.
    ZDataInput input(nullptr);
    input.SetDataSource(mMeasurement.get(), mSet->GetDataSetID());
    input.AddUpstreamAdapter(new SetLink(*mSet));
    ZData::ZDataSourceDeletedEventArgs args(mMeasurement.get(), false);
    // Raises the event that announces a deletion while the measurement itself stays alive. The
    // input has to let go because of the notice, before any pointer becomes invalid.
    mMeasurement->DataSourceDeleted.Raise(*mMeasurement, args);
    EXPECT_EQ(input.GetDataSource(), nullptr);
    EXPECT_EQ(input.GetUpstream(), nullptr);
    EXPECT_EQ(input.GetCount(), 0u);
}

TEST_F(DataInputTest, ADataChangeReachesTheOwnerFirstThenTheInputsReadersWithTheUpstreamSender)
{
    SetLink* link = Connect();
    Listener listener;
    mInput->mDataChangedEvent.AddHandler(MakeDelegate(&listener, &Listener::OnChanged));
    // One append, one change. The input is connected to the measurement and linked to its set, yet
    // the owner must not hear of the change twice.
    Fill(1);
    // Heard once, through the chain only.
    EXPECT_EQ(mOwner.mCalls, (std::vector<std::string>{"data"}));
    ASSERT_EQ(listener.mSenders.size(), 1u);
    // The input passes the event on with the sender it got, the link next to it in the chain, and
    // does not put itself in its place.
    EXPECT_EQ(listener.mSenders[0], link);
    // The listener is a local and ends before the input, so its handler has to be taken off here.
    mInput->mDataChangedEvent.RemoveHandler(MakeDelegate(&listener, &Listener::OnChanged));
}

TEST_F(DataInputTest, TextReadsFormatNumbersAndAppend)
{
    Connect();
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(0.0), ZStoredValue()), 0u);
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(1.0), ZStoredValue(1.23456)), 0u);

    ZStoredString text;
    // Fills the text beforehand, so the check for an empty text shows that reading an empty value
    // clears what was there.
    text.SetFromValue(ZStoredValue(9.0), ZNumberFormatter());
    EXPECT_EQ(mInput->GetText(0, text), 0u);
    EXPECT_TRUE(text.IsEmpty());

    ZStoredString expected;
    expected.SetFromValue(ZStoredValue(1.23456), mInput->GetNumberFormatter());
    EXPECT_EQ(mInput->GetText(1, text), 0u);
    EXPECT_EQ(text.GetText(), expected.GetText());

    // Starts with one entry. Reading two rows must give 3 entries, which shows that the block read
    // adds to the vector and does not start it over.
    std::vector<ZStoredString> texts(1);
    uint32_t n = 2;
    EXPECT_EQ(mInput->GetTexts(0, n, texts), 0u);
    EXPECT_EQ(texts.size(), 3u);

    // Without a source a text read names no index.
    ZDataInput loose(nullptr);
    loose.AddUpstreamAdapter(new SetLink(*mSet));
    // The link could deliver row 1, but the input has no data source, and the text read stops at
    // that.
    EXPECT_EQ(loose.GetText(1, text), uint32_t(DataErrorCode::InvalidIndex));
}

TEST_F(DataInputTest, ANumberFormatterChangeIsToldOnlyWhenItDiffers)
{
    // Setting the formatter it already has tells the owner nothing, yet the second argument still
    // counts: from now on the input does not follow its source's formatter.
    mInput->SetNumberFormatter(mInput->GetNumberFormatter(), false);
    EXPECT_TRUE(mOwner.mCalls.empty());
    EXPECT_FALSE(mInput->FollowsSourceFormatter());
    ZNumberFormatter other = mInput->GetNumberFormatter();
    // Makes sure that 7 decimals really is a change; were it the current setting, the owner would
    // rightly hear nothing below.
    ASSERT_NE(other.GetFixedDecimals(), 7);
    other.SetFixedDecimals(7);
    ASSERT_TRUE(other != mInput->GetNumberFormatter());
    mInput->SetNumberFormatter(other, true);
    EXPECT_EQ(mOwner.mCalls, (std::vector<std::string>{"formatter"}));
}

// In this mode the input still knows what it is connected to, its token and data info, but counts
// no rows and starts no statistics. Leaving the mode brings the 2 rows back without a new call to
// SetDataSource.
TEST_F(DataInputTest, InfoOnlyKeepsTheTokenButNotTheData)
{
    Fill(2);
    mInput->SetDataSource(mMeasurement.get(), mSet->GetDataSetID());
    const ZDataToken token = mInput->GetDataToken();
    mInput->SetInfoOnly(true);
    EXPECT_EQ(mInput->GetDataToken(), token);
    EXPECT_EQ(mInput->GetDataInfo(), static_cast<ZData::IDataInfo*>(mSet.get()));
    EXPECT_EQ(mInput->GetCount(), 0u);
    mInput->EnableDataStats(nullptr);
    mInput->RequestDataStats();
    // Enabling and requesting statistics are both accepted in this mode but create no statistics
    // object.
    EXPECT_EQ(mInput->GetDataStatsObject(), nullptr);
    mInput->SetInfoOnly(false);
    EXPECT_EQ(mInput->GetCount(), 2u);
}

// ---- caches ----

TEST_F(DataInputTest, AppendsBecomeReferenceEntriesOrValues)
{
    Fill(10);
    Connect();
    mInput->CreateReferenceCaches(false);
    // Three kinds of append. An interpolated value is stored as it is even though a source index
    // comes with it; a valid value with an index is stored as a reference, so 55.0 is forgotten
    // and row 7 of the source, 17.0, is read; without an index the value itself is stored.
    struct Case
    {
        ZStoredValue value;
        int32_t sourceIndex;
        double expected; // what the aligned row reads
    } cases[] = {
        {ZStoredValue(0x100u | ZStoredValue::StateValid, 99.0), 7, 99.0}, // interpolated: kept as it is
        {ZStoredValue(55.0), 7, 17.0},                                    // a reference to source index 7
        {ZStoredValue(56.0), -1, 56.0},                                   // no source index: the value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mInput->AppendToWriteCache(c.value, c.sourceIndex), 0u);
    }
    // Rows become readable when they reach the target, so the write cache is flushed before
    // anything is counted or mapped.
    EXPECT_EQ(mInput->FlushWriteCache(), 0u);
    ASSERT_EQ(mInput->GetCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        ZStoredValue value;
        EXPECT_EQ(mInput->GetValue(i, value), 0u);
        EXPECT_DOUBLE_EQ(value.GetValue(), cases[i].expected) << i;
    }
    // Aligned row 1, not row 0: the first append also came with source index 7, but it was kept as
    // a value and refers to nothing.
    EXPECT_EQ(mInput->MapSourceIndexToAligned(7), 1u);
    EXPECT_EQ(mInput->MapSourceIndexToAligned(3), kNone);
    // Row 2 holds a plain value. With false the mapping settles for the reference nearby, row 1's
    // index 7; with true it demands a reference in the row itself and finds none.
    EXPECT_EQ(mInput->MapAlignedIndexToSource(2, false), 7u);
    EXPECT_EQ(mInput->MapAlignedIndexToSource(2, true), kNone);

    // While aligned rows are read, index lookups of the source do not apply.
    int index = -1;
    ZStoredValue value;
    EXPECT_EQ(mInput->GetValueAtIndependent(ZStoredValue(1.0), index, value),
              uint32_t(DataErrorCode::InvalidOperation));
}

TEST_F(DataInputTest, MappingsWithoutCachesAnswerTheirArgumentAndAnEmptyTargetNone)
{
    Fill(3);
    Connect();
    // Without caches the input shows the source's own rows, so an index means the same on both
    // sides. Once the caches exist, even empty ones, only stored references count.
    EXPECT_EQ(mInput->MapSourceIndexToAligned(2), 2u);
    EXPECT_EQ(mInput->MapAlignedIndexToSource(2, true), 2u);
    mInput->CreateReferenceCaches(false);
    EXPECT_EQ(mInput->MapSourceIndexToAligned(2), kNone);
}

TEST_F(DataInputTest, TheWriteCacheFlushesInBlocksAndIsBoundedWithoutATarget)
{
    Fill(2);
    Connect();
    // No target yet: the cache holds one block and refuses more.
    for (uint32_t i = 0; i < ZDataInput::kWriteCacheLimit; ++i) {
        // Nothing can be flushed as long as no target exists, so these entries have to stay in the
        // write cache.
        ASSERT_EQ(mInput->AppendToWriteCache(ZStoredValue(1.0)), 0u);
    }
    // The refused entry is not stored and the cache is not grown: the count stays at the limit.
    EXPECT_EQ(mInput->AppendToWriteCache(ZStoredValue(1.0)), uint32_t(DataErrorCode::InvalidOperation));
    EXPECT_EQ(mInput->GetWriteCacheCount(), ZDataInput::kWriteCacheLimit);

    // Creating the target also drops the entries that were waiting; otherwise the first append
    // below would already have to flush a full cache.
    mInput->CreateReferenceCaches(false);
    for (uint32_t i = 0; i < ZDataInput::kWriteCacheLimit; ++i) {
        ASSERT_EQ(mInput->AppendToWriteCache(ZStoredValue(double(i)), 1), 0u);
    }
    // A full write cache is not flushed by the append that fills it. It takes the next append to
    // move the block.
    EXPECT_EQ(mInput->GetCachedCount(), 0u);
    // The 10001st append moves the first 10000 into the target first.
    EXPECT_EQ(mInput->AppendToWriteCache(ZStoredValue(2.0)), 0u);
    EXPECT_EQ(mInput->GetCachedCount(), ZDataInput::kWriteCacheLimit);
    // Only the new entry is left, since the full block went to the target before the entry was
    // added.
    EXPECT_EQ(mInput->GetWriteCacheCount(), 1u);

    // Creating the caches again in the same mode empties them.
    mInput->CreateReferenceCaches(false);
    EXPECT_EQ(mInput->GetCachedCount(), 0u);
    EXPECT_EQ(mInput->GetWriteCacheCount(), 0u);
}

TEST_F(DataInputTest, AFailedFlushIsLoggedOnceReportedAndLeavesTheTargetAsItWas)
{
    Fill(2);
    Connect();
    mInput->CreateReferenceCaches(false);
    // One row reaches the target while the storage still works. It is the row that has to survive
    // the failures below.
    mInput->AppendToWriteCache(ZStoredValue(1.0), 0);
    ASSERT_EQ(mInput->FlushWriteCache(), 0u);
    // Puts the alignment position far ahead of the single stored row, so that it shows whether a
    // failed flush takes it back.
    mInput->SetLastAlignedIndex(40);
    mFaults->mDiskLimit = 0; // the storage cannot grow any more

    LogCapture log;
    const QString text = QStringLiteral(
        "ZDataInput::_FlushWriteCache failed to write to storage buffer: error = FileSystemError(9)");
    for (int round = 0; round < 2; ++round) {
        // 20000 entries are two full blocks, so flushes already fail inside the appends, whose
        // codes are not looked at here. The explicit flush still has to report the error.
        for (uint32_t i = 0; i < 20000; ++i) {
            mInput->AppendToWriteCache(ZStoredValue(1.0), 1);
        }
        EXPECT_EQ(mInput->FlushWriteCache(), uint32_t(DataErrorCode::FileSystemError));
        // The entries that could not be written are dropped, not kept for another try, while the
        // target keeps its one row.
        EXPECT_EQ(mInput->GetWriteCacheCount(), 0u);
        EXPECT_EQ(mInput->GetCachedCount(), 1u);
    }
    // Two rounds with several failed flushes each leave a single log line between them.
    EXPECT_EQ(log.Count(text), 1);
    // Alignment resumes after what the storage holds, not after the values it dropped.
    EXPECT_EQ(mInput->GetLastAlignedIndex(), 0);

    // A reset reports the next failure again.
    mInput->ResetCachesLocked();
    for (uint32_t i = 0; i < 20000; ++i) {
        mInput->AppendToWriteCache(ZStoredValue(1.0), 1);
    }
    EXPECT_NE(mInput->FlushWriteCache(), 0u);
    // Counts from the start of the capture: one line from before the reset and one after it.
    EXPECT_EQ(log.Count(text), 2);
}

TEST_F(DataInputTest, TrimKeepsTheRowsUpToTheIndex)
{
    Fill(5);
    Connect();
    // The argument is the last row to keep: 1 leaves rows 0 and 1 and moves the last aligned index
    // to 1, and -1 empties the cache. An index at or past the last row leaves the five rows alone,
    // and so does -7, a value below -1.
    struct Case
    {
        int32_t keep;
        uint32_t left;
        int32_t lastAligned;
    } cases[] = {{-1, 0, -1}, {4, 5, 4}, {9, 5, 4}, {1, 2, 1}, {-7, 5, 4}};
    for (const Case& c : cases) {
        // Creating the caches again empties them, so each case starts with five fresh rows.
        mInput->CreateReferenceCaches(false);
        for (int32_t i = 0; i < 5; ++i) {
            mInput->AppendToWriteCache(ZStoredValue(1.0), i);
        }
        mInput->FlushWriteCache();
        mInput->SetLastAlignedIndex(4);
        EXPECT_EQ(mInput->TrimReferenceCache(c.keep), 0u);
        EXPECT_EQ(mInput->GetCachedCount(), c.left) << c.keep;
        EXPECT_EQ(mInput->GetLastAlignedIndex(), c.lastAligned) << c.keep;
    }
}

TEST_F(DataInputTest, FramedCachesShowTheCompletedFrame)
{
    Fill(5);
    Connect();
    mInput->CreateReferenceCaches(true);
    EXPECT_TRUE(mInput->IsFramed());
    mInput->AppendToWriteCache(ZStoredValue(1.0), 3);
    mInput->FlushWriteCache();
    EXPECT_EQ(mInput->GetCount(), 0u); // still the frame shown before
    // Makes the frame just written the one that is shown. Before the swap the flushed row is
    // already stored, but the input still counts the earlier, empty frame.
    mInput->SwapReferenceCaches();
    ASSERT_EQ(mInput->GetCount(), 1u);
    ZStoredValue value;
    EXPECT_EQ(mInput->GetLastValue(value), 0u);
    // The row refers to source row 3, whose value is 10 + 3; the appended 1.0 is not stored.
    EXPECT_DOUBLE_EQ(value.GetValue(), 13.0);
    mInput->DeleteReferenceCaches();
    // Without the caches the input is back on the source and its five rows.
    EXPECT_EQ(mInput->GetCount(), 5u);
}

TEST_F(DataInputTest, TheReadCacheReadsWindowsAndSearchesTimes)
{
    Fill(20000, 0.5);
    SetLink* link = Connect();
    ASSERT_TRUE(mInput->IsReadCacheEnabled());
    // A window opens 100 rows before the row asked for, so 150 starts at 50 and 15000 at 14900.
    // Row 50 has fewer than 100 rows in front of it, and its window starts at the row itself.
    struct Case
    {
        uint32_t index;
        uint32_t windowStart;
    } cases[] = {{50, 50}, {150, 50}, {15000, 14900}};
    for (const Case& c : cases) {
        // Drops the window of the case before. Row 150 would otherwise be answered from the window
        // opened for row 50, and the link would see no block read.
        mInput->DiscardCachedValues();
        link->mBlockStarts.clear();
        ZStoredValue value;
        EXPECT_EQ(mInput->GetValueCached(c.index, value), 0u);
        EXPECT_DOUBLE_EQ(value.GetValue(), 10.0 + c.index);
        ASSERT_EQ(link->mBlockStarts.size(), 1u);
        EXPECT_EQ(link->mBlockStarts[0], c.windowStart);
        // A read inside the window reads nothing upstream.
        EXPECT_EQ(mInput->GetIndependentValueCached(c.index + 1, value), 0u);
        EXPECT_DOUBLE_EQ(value.GetValue(), 0.5 * (c.index + 1));
        EXPECT_EQ(link->mBlockStarts.size(), 1u);
    }
    // At the end of the data the window is shorter.
    mInput->DiscardCachedValues();
    ZStoredValue value;
    // Going back 100 rows from 19999 puts the start of the window at 19899, so the read of 19900
    // that follows falls inside it.
    EXPECT_EQ(mInput->GetValueCached(19999, value), 0u);
    EXPECT_EQ(mInput->GetValueCached(19900, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 10.0 + 19900);

    int32_t index = -1;
    // 100.25 lies halfway between the stored times 100.0 and 100.5; the search reports that and
    // does not settle for a neighbour.
    EXPECT_EQ(mInput->GetValueAtIndependentCached(ZStoredValue(100.25), index, value),
              uint32_t(DataErrorCode::ValueNotFound));
    EXPECT_EQ(mInput->GetValueAtIndependentCached(ZStoredValue(100.5), index, value), 0u);
    // At half a second per row, 100.5 is row 201, and its value is 10 + 201.
    EXPECT_EQ(index, 201);
    EXPECT_DOUBLE_EQ(value.GetValue(), 211.0);

    // An appended value is seen as the new last independent value.
    EXPECT_EQ(mInput->GetLastIndependentValue(value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 0.5 * 19999);
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(20000.0), ZStoredValue(1.0)), 0u);
    EXPECT_EQ(mInput->GetLastIndependentValue(value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 20000.0);
}

// Alignment asks for rising times and the search starts where the last one ended; asked in any order
// (a step ahead, far ahead, back, into another window, between two times, within the tolerance of one)
// it finds what a search of the whole data would.
TEST_F(DataInputTest, TheTimeSearchFindsTheSameIndexInAnyOrder)
{
    Fill(20000, 0.5);
    Connect();
    ASSERT_TRUE(mInput->IsReadCacheEnabled());
    // The order of the cases is part of the test, as each search starts where the one before
    // ended. The index is the time divided by 0.5. A distance of 4e-10 from 10.5 still finds row
    // 21, while 10.25 and 10.75 lie between rows; 6950.0 is row 13900, exactly 100 rows before the
    // row found for 7000.0.
    struct Case
    {
        double time;
        int32_t index; // -1: not stored
    } cases[] = {{10.0, 20},         {10.5, 21},      {13.0, 26},      {60.0, 120},     {59.5, 119},
                 {10.0, 20},         {0.0, 0},        {10.25, -1},     {10.75, -1},     {10.5 + 4e-10, 21},
                 {10.5 - 4e-10, 21}, {7000.0, 14000}, {7000.5, 14001}, {6950.0, 13900}, {6949.5, 13899},
                 {9999.5, 19999},    {4.0, 8}};
    for (const Case& c : cases) {
        int32_t index = -1;
        ZStoredValue value;
        const uint32_t code = mInput->GetValueAtIndependentCached(ZStoredValue(c.time), index, value);
        if (c.index < 0) {
            // For a time that is not stored only the code is checked; index and value are not
            // looked at then.
            EXPECT_EQ(code, uint32_t(DataErrorCode::ValueNotFound)) << c.time;
            continue;
        }
        ASSERT_EQ(code, 0u) << c.time;
        EXPECT_EQ(index, c.index) << c.time;
        EXPECT_DOUBLE_EQ(value.GetValue(), 10.0 + c.index) << c.time;
    }
}

// One time out of order in the window: a time past the window's last is looked up in the whole data,
// not taken as missing because it lies below the out-of-order time next to where the last search ended.
TEST_F(DataInputTest, AWindowWithATimeOutOfOrderIsSearchedPastItsEnd)
{
    for (uint32_t i = 0; i < 3000; ++i) {
        // Row 150 says 1400.0 where its neighbours say 74.5 and 75.5. The other rows keep rising
        // up to 1499.5.
        const double time = i == 150 ? 1400.0 : i * 0.5;
        ASSERT_EQ(mSet->AppendValue(ZStoredValue(time), ZStoredValue(10.0 + i)), 0u);
    }
    Connect();
    ASSERT_TRUE(mInput->IsReadCacheEnabled());
    // The first two searches lead up to row 149, right beside the stray time. The third asks for
    // 1200.0, which is below the 1400.0 next to it but is stored in row 2400, far outside the
    // window.
    struct Case
    {
        double time;
        int32_t index;
    } cases[] = {{60.0, 120}, {74.5, 149}, {1200.0, 2400}};
    for (const Case& c : cases) {
        int32_t index = -1;
        ZStoredValue value;
        ASSERT_EQ(mInput->GetValueAtIndependentCached(ZStoredValue(c.time), index, value), 0u) << c.time;
        EXPECT_EQ(index, c.index) << c.time;
        EXPECT_DOUBLE_EQ(value.GetValue(), 10.0 + c.index) << c.time;
    }
}

TEST_F(DataInputTest, AFailedReadWindowKeepsTheAlignedRowsWaiting)
{
    Fill(10);
    SetLink* link = Connect();
    mInput->CreateReferenceCaches(false);
    for (int32_t i = 0; i < 3; ++i) {
        // These rows are appended but not flushed. The failing read comes in between, and the
        // count of 3 shows that they are neither lost nor pushed to the target by it.
        mInput->AppendToWriteCache(ZStoredValue(1.0), i);
    }
    link->mFailReads = DataErrorCode::StorageBufferError;
    ZStoredValue value;
    // The link's code reaches the caller unchanged, and no window is kept from the failed read, as
    // the next call shows by trying again.
    EXPECT_EQ(mInput->GetValueCached(5, value), uint32_t(DataErrorCode::StorageBufferError));
    EXPECT_EQ(mInput->GetWriteCacheCount(), 3u);
    // The next read tries again.
    link->mFailReads = 0;
    EXPECT_EQ(mInput->GetValueCached(5, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 15.0);
    EXPECT_EQ(mInput->FlushWriteCache(), 0u);
    EXPECT_EQ(mInput->GetCachedCount(), 3u);
}

// ---- guarded edits ----

TEST_F(DataInputTest, GuardedEditsRefuseBeforeReachingTheDataSet)
{
    Fill(10);
    // Only the last case may reach the set. The others are stopped by an order of indexes that
    // makes no sense, by a begin index of -1, by a source of times or indexes, or by a chain
    // without a data-set adapter.
    struct Case
    {
        const char* name;
        int32_t sourceType;
        bool linked;
        uint32_t first;
        uint32_t last;
        uint32_t expected;
    } cases[] = {
        {"end below begin", DataMeasSourceType::SenseAndControl, true, 5, 3, DataErrorCode::InvalidIndex},
        {"begin -1", DataMeasSourceType::SenseAndControl, true, kNone, 3, DataErrorCode::InvalidIndex},
        {"time source", DataMeasSourceType::Time, true, 1, 3, DataErrorCode::InvalidOperation},
        {"index source", DataMeasSourceType::Index, true, 1, 3, DataErrorCode::InvalidOperation},
        {"no data set adapter", DataMeasSourceType::SenseAndControl, false, 1, 3,
         DataErrorCode::NoDataConnection},
        {"accepted", DataMeasSourceType::SenseAndControl, true, 1, 3, DataErrorCode::NoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an input of its own, so no link or connection is carried over. It goes at
        // the end of the round and takes its link with it.
        ZDataInput input(&mOwner, 0);
        mMeasurement->mType = c.sourceType;
        input.SetDataSource(mMeasurement.get(), mSet->GetDataSetID());
        SetLink* link = c.linked ? new SetLink(*mSet) : nullptr;
        // Adding a null link is accepted and leaves the chain as it is, which gives the case
        // without a data-set adapter.
        input.AddUpstreamAdapter(link);
        QUuid id;
        EXPECT_EQ(input.ExludeData(id, c.first, c.last), c.expected);
        if (link != nullptr) {
            // A refusal has to happen before the link is called. The accepted edit arrives exactly
            // once.
            EXPECT_EQ(link->mEdits, c.expected == DataErrorCode::NoError ? 1 : 0);
        }
        if (c.expected == DataErrorCode::NoError) {
            EXPECT_TRUE(input.HasExcludedDataInRange(1, 3));
            // Uses the id that the exclusion filled in, which names that edit so it can be taken
            // back.
            EXPECT_EQ(input.RecoverExcludedData(id), 0u);
        }
    }
}

TEST_F(DataInputTest, RefusedEditsAreLoggedWithTheirCodeAndPlace)
{
    Fill(10);
    Connect();
    LogCapture log;
    const QUuid unknown = QUuid::createUuid();
    EXPECT_EQ(mInput->RecoverDeletedDataBlock(unknown), uint32_t(DataErrorCode::TransactionIDNotFound));
    EXPECT_TRUE(log.Contains(QStringLiteral("ZDataInput::RecoverDeletedDataBlock: Error deleting data range, "
                                            "error(14) = TransactionIDNotFound, transaction ID = %1")
                                 .arg(unknown.toString())));
    QUuid id;
    // Rows 20 to 30 are in proper order but lie past the ten stored rows. The refusal code is
    // taken from the call and built into the expected log text, so the test demands only that it
    // is not 0.
    const uint32_t code = mInput->IncludeDataRange(id, 20, 30);
    ASSERT_NE(code, 0u);
    EXPECT_TRUE(
        log.Contains(QStringLiteral("ZDataInput::ExludeData: Error including data range, error(%1) = %2, "
                                    "begin index = 20, end index = 30")
                         .arg(code)
                         .arg(QString(DataErrorCodeNames[code]))));
}

// ---- statistics and accuracy ----

TEST_F(DataInputTest, StatisticsBeforeAnyCalculationAreMissing)
{
    Connect();
    // Both limits start with a value and the flag starts as false, so the checks show that the
    // call overwrites them even when it has no range to give.
    ZStoredValue minimum(1.0);
    ZStoredValue maximum(2.0);
    bool missing = false;
    EXPECT_EQ(mInput->GetStatsRange(minimum, maximum, missing), uint32_t(DataErrorCode::ValueNotFound));
    EXPECT_TRUE(missing);
    EXPECT_TRUE(minimum.IsEmpty());
}

TEST_F(DataInputTest, ACompleteStatisticsReportIsHeldNotRestarted)
{
    // The worker's reports come back through this thread's queue.
    _ThreadWithMessageQueueQT queue;
    // Has to be in place before statistics are requested: the worker's reports are delivered
    // through the queue attached to this thread.
    queue.AttachToThread(QThread::currentThread());
    Fill(5);
    Connect();
    mInput->RequestDataStats();
    ZDataStats* stats = mInput->GetDataStatsObject();
    ASSERT_NE(stats, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !mOwner.mStats.empty(); }));
    // One calculation, one report; the complete result is kept rather than asked for again. (Whether the
    // worker is put on hold depends on whether the connection's second start reached it before the
    // report came back: either way nothing is read again.)
    ASSERT_NE(stats->GetCalculation(), nullptr);
    // Handles what is still waiting in the queue, so that a second report would have arrived
    // before the reports are counted.
    QCoreApplication::processEvents();
    // Five rows read for five rows stored: the run was gone through once.
    EXPECT_EQ(stats->GetCalculation()->GetRecordsRead(), 5u);
    ASSERT_EQ(mOwner.mStats.size(), 1u);
    EXPECT_TRUE(mOwner.mStats[0].mComplete);
    EXPECT_EQ(mOwner.mStats[0].mDataSetID, mSet->GetDataSetID());

    ZStoredValue minimum;
    ZStoredValue maximum;
    bool missing = true;
    EXPECT_EQ(mInput->GetStatsRange(minimum, maximum, missing), 0u);
    EXPECT_FALSE(missing);
    // Fill(5) stores the values 10 to 14, so these are the limits of the whole run.
    EXPECT_DOUBLE_EQ(minimum.GetValue(), 10.0);
    EXPECT_DOUBLE_EQ(maximum.GetValue(), 14.0);

    // Asking again hands out the complete result without a calculation.
    mInput->RequestDataStats();
    EXPECT_EQ(stats->GetCalculation()->GetRecordsRead(), 5u);
    // The second request adds a report for the owner, but the number of records read stays at 5,
    // so the report was not calculated anew.
    EXPECT_EQ(mOwner.mStats.size(), 2u);
    // Deletes the input while the local queue still exists; in TearDown the queue would already be
    // gone.
    mInput.reset();
}

TEST_F(DataInputTest, AccuracyValuesAndErrors)
{
    Fill(3);
    Connect();
    // Row 3 has a negative value, which the percentage case below needs to show how the sign is
    // treated.
    ASSERT_EQ(mSet->AppendValue(ZStoredValue(3.0), ZStoredValue(-50.0)), 0u);

    // Type 0 with a source: the source's default accuracy, on both sides, at every point.
    mMeasurement->mAccuracy = 0.5;
    EXPECT_DOUBLE_EQ(mInput->GetAccuracyValue(0), 0.5);
    EXPECT_DOUBLE_EQ(mInput->GetAccuracyValue(1), 0.5);
    EXPECT_DOUBLE_EQ(mInput->GetErrorAt(1, 0), 0.5);

    // Type 1: a percentage of the value.
    mInput->SetAccuracyType(1);
    mInput->SetAccuracyValue(0, 2.0);
    // 2 percent of -50 gives 1.0: the error is taken from the size of the value and does not turn
    // negative.
    EXPECT_DOUBLE_EQ(mInput->GetErrorAt(3, 0), 1.0);
    EXPECT_FALSE(mInput->FollowsSourceAccuracy());

    // Type 2: storing the same value again tells nobody.
    mInput->SetAccuracyType(2);
    mOwner.mErrorOptions.clear();
    mInput->SetAccuracyValue(1, 0.25);
    // The second call finds 0.25 already stored, so the list below holds one entry and not two.
    mInput->SetAccuracyValue(1, 0.25);
    ASSERT_EQ(mOwner.mErrorOptions.size(), 1u);
    EXPECT_TRUE(mOwner.mErrorOptions[0].changed);
    // The kind is the same index that was passed to SetAccuracyValue, so the owner can tell which
    // side changed.
    EXPECT_EQ(mOwner.mErrorOptions[0].kind, 1);
    EXPECT_DOUBLE_EQ(mInput->GetAccuracyValue(1), 0.25);

    // Type 3 stores nothing but still tells a value other than 0.
    mInput->SetAccuracyType(3);
    mOwner.mErrorOptions.clear();
    mInput->SetAccuracyValue(0, 4.0);
    EXPECT_EQ(mOwner.mErrorOptions.size(), 1u);
    EXPECT_DOUBLE_EQ(mInput->GetErrorAt(0, 0), 0.0); // no accuracy data yet

    mOwner.mErrorOptions.clear();
    // The error bars are hidden to begin with, so this changes nothing and nobody is told. Showing
    // them does send a notice, with the flag for a changed accuracy left false.
    mInput->SetErrorBarsVisible(false);
    EXPECT_TRUE(mOwner.mErrorOptions.empty());
    mInput->SetErrorBarsVisible(true);
    ASSERT_EQ(mOwner.mErrorOptions.size(), 1u);
    EXPECT_FALSE(mOwner.mErrorOptions[0].changed);
}

TEST_F(DataInputTest, AnAccuracyTokenWithoutDataSetReadsTheOneTheOwnerChooses)
{
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    mRepository->AddDataSource(source->GetDataSourceInterface());
    const QUuid id = QUuid::createUuid();
    source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    // A negative accuracy value. The error read from it further down is 0.75, so the sign is
    // dropped here too.
    ASSERT_EQ(source->GetDataSet(id)->AppendValue(ZStoredValue(0.0), ZStoredValue(-0.75)), 0u);
    Fill(1);
    Connect();
    mInput->SetAccuracyType(3);
    mOwner.mChosen = id;
    // The token names the measurement but carries a null data-set id, so the input asks its owner,
    // whose answer is the id set in the line before.
    mInput->SetAccuracySourceToken(ZDataToken(source->GetEUID(), QUuid(), 1013, UnitCode::None), 0);
    ASSERT_NE(mInput->GetErrorInput(0), nullptr);
    EXPECT_EQ(mInput->GetErrorInput(0)->GetDataSetID(), id);
    EXPECT_DOUBLE_EQ(mInput->GetErrorAt(0, 0), 0.75);
    // Accuracy inputs follow the data set named for them: a deleted one is never replaced by the
    // measurement's latest run.
    mInput->InitAccuracyFromSource();
    for (int32_t kind : {0, 1}) {
        ASSERT_NE(mInput->GetErrorInput(kind), nullptr);
        EXPECT_EQ(mInput->GetErrorInput(kind)->mTrackingMode, 0) << kind;
        EXPECT_EQ(mInput->GetErrorInput(kind)->GetIndex(), 0) << kind;
    }
}

// ---- threads ----

TEST_F(DataInputTest, AWorkerReadsWhileTheOwnerRelinksAndRecachesTheInput)
{
    Fill(1000);
    Connect();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::vector<ZStoredValue> values;
        while (!stop) {
            // The count is both input and output, and a read may lower it, so it is set again on
            // each turn.
            uint32_t n = 100;
            // An error code is a valid outcome here: the main thread keeps taking the source and
            // its link away. Only a read that succeeds has its contents checked.
            const uint32_t code = mInput->GetValues(0, n, values);
            if (code == 0 && n > 0) {
                // The rows hold 10 or more and the appended value is 1.0, so a successful read
                // gives a value of at least 0 or an empty one.
                EXPECT_TRUE(values[0].IsEmpty() || values[0].GetValue() >= 0.0);
            }
            ++reads;
        }
    });
    for (int round = 0; round < 50; ++round) {
        // Changes between framed and plain caches from round to round, so the reader meets both
        // modes being created, swapped and deleted.
        mInput->CreateReferenceCaches(round % 2 == 0);
        mInput->AppendToWriteCache(ZStoredValue(1.0), round);
        mInput->FlushWriteCache();
        mInput->SwapReferenceCaches();
        mInput->DeleteReferenceCaches();
        mInput->SetDataSource(mMeasurement.get(), QUuid::createUuid());
        mInput->SetDataSource(mMeasurement.get(), mSet->GetDataSetID());
        // The switch to an unknown id just above deleted the link, so every round has to end with
        // a new one for the reader to get at rows again.
        mInput->AddUpstreamAdapter(new SetLink(*mSet));
    }
    // Waits until the reader has really run beside the changes. It is an EXPECT and not an ASSERT
    // because leaving here would destroy a thread that was never joined, which ends the program.
    EXPECT_TRUE(WaitFor([&] { return reads.load() > 10; }));
    stop = true;
    reader.join();
}

// By default metres stored, centimetres shown through the chain's unit link.
ZUnitConverterAdapter* UnitLink(UnitType stored = 1280, UnitType shown = 1281)
{
    // The chain that gets this link owns it, so a call to this function belongs directly inside
    // AddUpstreamAdapter.
    auto* unit = new ZUnitConverterAdapter();
    unit->GetConverter().SetBaseUnit(stored);
    unit->GetConverter().SetConverterUnit(shown);
    return unit;
}

TEST_F(DataInputTest, LiveValueAndDisplayRangeAreShownInTheChainsUnit)
{
    LoadFixtureUnitTable();
    struct Case
    {
        bool connected;
        bool unitLink;
        uint32_t code;
        double value, reference, minimum, maximum, toDisplay;
    };
    // Without a connection the live value and the range answer NoDataConnection, but converting a
    // number still works and returns it unchanged. With the unit link 1.5 m is shown as 150 cm,
    // and the 2.0 given to ConvertToDisplayUnit becomes 200.
    const Case cases[] = {
        {false, false, DataErrorCode::NoDataConnection, 0.0, 0.0, 0.0, 0.0, 2.0},
        {true, false, 0, 1.5, 2.0, -1.0, 3.0, 2.0},
        {true, true, 0, 150.0, 200.0, -100.0, 300.0, 200.0},
    };
    for (const Case& c : cases) {
        // Links add up in a chain, so each case starts with a new input.
        mInput = std::make_unique<ZDataInput>(&mOwner, 0);
        if (c.connected) {
            Connect();
        }
        if (c.unitLink) {
            mInput->AddUpstreamAdapter(UnitLink());
        }
        ZStoredValue value;
        ZStoredValue reference;
        EXPECT_EQ(mInput->GetLiveValue(value, reference), c.code) << c.unitLink;
        double minimum = 0.0;
        double maximum = 0.0;
        EXPECT_EQ(mInput->GetDisplayRange(minimum, maximum), c.code);
        if (c.code == 0) {
            EXPECT_NEAR(value.GetValue(), c.value, 1e-9) << c.unitLink;
            EXPECT_NEAR(reference.GetValue(), c.reference, 1e-9) << c.unitLink;
            EXPECT_NEAR(minimum, c.minimum, 1e-9) << c.unitLink;
            EXPECT_NEAR(maximum, c.maximum, 1e-9) << c.unitLink;
        }
        EXPECT_NEAR(mInput->ConvertToDisplayUnit(2.0), c.toDisplay, 1e-9) << c.unitLink;
        // Takes the shown number back through the link: 200 has to give the 2.0 it was made from.
        EXPECT_NEAR(mInput->ConvertToSourceUnit(c.toDisplay), 2.0, 1e-9) << c.unitLink;
    }
}

TEST_F(DataInputTest, IntervalsHoldOnlyWhileEveryLinkKeepsTheSourcesQuantity)
{
    LoadFixtureUnitTable();
    // A run sampled at a fixed rate whose values climb by a fixed step.
    mSet.reset(new ZDataSet(QUuid::createUuid(), 1, 1, false, 1, new ZIntervalCache(0.5),
                            new ZIntervalCache(1.0), nullptr));
    // The set the measurement pointed to was deleted by the reset above. It has to know the new
    // one before Connect asks it for that set's id.
    mMeasurement->mSet = mSet.get();
    struct Case
    {
        const char* chain;
        bool infoOnly;
        double sample;
        bool hasDependent;
        double dependent;
    };
    // The time step stays 0.5 because the links change values only. A value step of 1 m becomes
    // 100 cm, and an offset does not alter it, since a difference between two rows loses the
    // constant. Smoothing ends the fixed step, so the answer becomes no and 0. In info-only mode
    // neither interval is given.
    const Case cases[] = {
        {"", false, 0.5, true, 1.0},
        {"unit", false, 0.5, true, 100.0},
        {"unit+offset", false, 0.5, true, 100.0},
        {"unit+smooth", false, 0.5, false, 0.0},
        {"kelvin", false, 0.5, true, 1.8}, // a step has no offset: 1 K is 1.8 degrees F
        {"", true, 0.0, false, 0.0},
    };
    for (const Case& c : cases) {
        mInput = std::make_unique<ZDataInput>(&mOwner, 0);
        mInput->SetInfoOnly(c.infoOnly);
        Connect();
        const std::string chain = c.chain;
        // The chain's name is searched for each kind of link, so "unit+offset" adds two of them.
        // "kelvin" contains none of these words and is compared as a whole.
        if (chain.find("unit") != std::string::npos) {
            mInput->AddUpstreamAdapter(UnitLink());
        }
        if (chain == "kelvin") {
            mInput->AddUpstreamAdapter(UnitLink(1792, 1794));
        }
        if (chain.find("offset") != std::string::npos) {
            mInput->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::Offset, 2.0));
        }
        if (chain.find("smooth") != std::string::npos) {
            mInput->AddUpstreamAdapter(new ZSmoothAdapter(20, 5));
        }
        EXPECT_NEAR(mInput->GetSampleInterval(), c.sample, 1e-12) << c.chain << c.infoOnly;
        EXPECT_EQ(mInput->HasDependentInterval(), c.hasDependent) << c.chain << c.infoOnly;
        EXPECT_NEAR(mInput->GetDependentInterval(), c.dependent, 1e-9) << c.chain << c.infoOnly;
    }
}

TEST_F(DataInputTest, TheFrameRangeIsTheFrameAdaptersPlacedFrame)
{
    Fill(20);
    struct Case
    {
        bool frameLink;
        double trigger; // below 0: no trigger yet
        int32_t first, count;
    };
    // The frame runs from 2 before to 2 after the trigger, and row i has time i. A trigger at 5
    // covers the times 3 to 7, which are 5 rows from row 3. At 18.5 it covers 16.5 to 20.5, but
    // the data ends at 19, so 3 rows from 17 are left. No link, no trigger or no rows inside gives
    // -1 and 0.
    const Case cases[] = {
        {false, 5.0, -1, 0}, {true, -1.0, -1, 0},
        {true, 5.0, 3, 5},   {true, 18.5, 17, 3}, // the frame runs past the data
        {true, 40.0, -1, 0},                      // no data inside the frame
    };
    for (const Case& c : cases) {
        mInput = std::make_unique<ZDataInput>(&mOwner, 0);
        Connect();
        if (c.frameLink) {
            auto* frame = new ZFrameAdapter(false);
            mInput->AddUpstreamAdapter(frame);
            if (c.trigger >= 0.0) {
                frame->SetFrameSpans(2.0, 2.0);
                frame->SetTriggerValue(c.trigger);
            }
        }
        EXPECT_EQ(mInput->HasFrameAdapter(), c.frameLink);
        // Both start at a value that no case expects, so the call has to write them even when
        // there is no frame.
        int32_t first = 7;
        int32_t count = 7;
        mInput->GetFrameRange(first, count);
        EXPECT_EQ(first, c.first) << c.frameLink << c.trigger;
        EXPECT_EQ(count, c.count) << c.frameLink << c.trigger;
    }
}

// A frame from 60 s to 90 s of a run sampled every 0.5 s: upstream rows 120 to 180 are frame rows 0
// to 60. Every read, search and edit through the input counts in frame rows.
TEST_F(DataInputTest, AFrameStartingPastRowOneHundredIsReadSearchedAndEditedInFrameRows)
{
    Fill(300, 0.5);
    Connect();
    auto* frame = new ZFrameAdapter(false);
    mInput->AddUpstreamAdapter(frame);
    // 5 before and 25 after the trigger at 65 give the frame from 60 to 90. At half a second per
    // row these are the rows 120 to 180, 61 of them with both ends counted.
    frame->SetFrameSpans(5.0, 25.0);
    frame->SetTriggerValue(65.0);
    ASSERT_EQ(mInput->GetCount(), 61u);
    EXPECT_EQ(mInput->GetRecordedCount(), 61u);

    // Each read puts its result into one number, so reads of different kinds fit in one table. The
    // number is compared only if the expected code is 0.
    struct Read
    {
        const char* what;
        std::function<uint32_t(ZDataInput&, double&)> read;
        uint32_t code;
        double expected;
    };
    const auto value = [](uint32_t row) {
        return [row](ZDataInput& input, double& out) {
            ZStoredValue v;
            const uint32_t code = input.GetValueCached(row, v);
            out = v.GetValue();
            return code;
        };
    };
    const auto search = [](double time, bool roundUp, bool mustExist) {
        return [=](ZDataInput& input, double& out) {
            // The row comes back as the result itself, with -1 for none, so there is no code to
            // pass on and 0 is returned.
            out = input.FindIndex(ZStoredValue(time), roundUp, mustExist);
            return 0u;
        };
    };
    const auto atTime = [](double time) {
        return [time](ZDataInput& input, double& out) {
            int32_t index = -1;
            ZStoredValue v;
            const uint32_t code = input.GetValueAtIndependentCached(ZStoredValue(time), index, v);
            // Packs row and value into one number: the time 75 is frame row 30 with value 160 and
            // gives 30160, so a wrong row or a wrong value each shows.
            out = code == 0 ? index * 1000.0 + v.GetValue() : -1.0;
            return code;
        };
    };
    // Frame row r is stored row 120 + r, with value 130 + r and time 60 + r / 2. A search with
    // rounding stays inside the frame: from below it rises to row 0, from above it falls to row
    // 60, and where rounding leads out of the frame the answer is -1. Time 20.0 is stored, in row
    // 40, but the frame does not show it.
    const Read reads[] = {
        {"the first row", value(0), 0, 130.0},
        {"the last row", value(60), 0, 190.0},
        {"past the last row", value(61), DataErrorCode::InvalidIndex, 0.0},
        {"the time of row 10",
         [](ZDataInput& input, double& out) {
             ZStoredValue v;
             const uint32_t code = input.GetIndependentValue(10, v);
             out = v.GetValue();
             return code;
         },
         0, 65.0},
        {"the block from row 58, cut at the frame's end",
         [](ZDataInput& input, double& out) {
             std::vector<ZStoredValue> block;
             uint32_t n = 10;
             const uint32_t code = input.GetValues(58, n, block);
             // Ten rows are asked for from row 58, and only 58, 59 and 60 are left. The count has
             // to come back as 3 and match the vector; a result of -1 marks anything else.
             out = n == 3 && block.size() == 3 ? block[2].GetValue() : -1.0;
             return code;
         },
         0, 190.0},
        {"a stored time", search(65.0, false, true), 0, 10.0},
        {"a time before the frame, rounded up", search(10.0, true, false), 0, 0.0},
        {"a time after the frame, rounded down", search(120.0, false, false), 0, 60.0},
        {"a time after the frame, rounded up", search(120.0, true, false), 0, -1.0},
        {"a stored time outside the frame", search(20.0, false, true), 0, -1.0},
        {"the row of a stored time",
         [](ZDataInput& input, double& out) {
             out = input.FindIndexOfIndependentValue(ZStoredValue(70.0));
             return 0u;
         },
         0, 20.0},
        {"the value at a time", atTime(75.0), 0, 30 * 1000.0 + 160.0},
        {"the value at the frame's last time", atTime(90.0), 0, 60 * 1000.0 + 190.0},
    };
    for (const Read& r : reads) {
        // Drops the read window, so that each read goes through the frame adapter and is not
        // answered from values left by the one before.
        mInput->DiscardCachedValues();
        double out = 0.0;
        EXPECT_EQ(r.read(*mInput, out), r.code) << r.what;
        if (r.code == 0) {
            EXPECT_DOUBLE_EQ(out, r.expected) << r.what;
        }
    }

    struct Edit
    {
        const char* what;
        std::function<uint32_t(ZDataInput&)> edit;
        uint32_t code;
        uint32_t upstreamRow; // the stored row the edit reaches
        double stored;        // its value afterwards
    };
    // Frame row 5 is stored row 125. Row 61 would be stored row 181, which exists, but it lies
    // outside the frame and has to keep its 191. Clearing 2 to 3 empties 122 and 123. Excluding 6
    // to 7 marks 126 and 127 and leaves their values, so 126 still reads 136.
    const Edit edits[] = {
        {"a value typed into row 5",
         [](ZDataInput& input) { return input.SetDataAtIndex(5, ZStoredValue(62.5), ZStoredValue(-1.0)); }, 0,
         125, -1.0},
        {"a row past the frame",
         [](ZDataInput& input) { return input.SetDataAtIndex(61, ZStoredValue(90.5), ZStoredValue(-2.0)); },
         DataErrorCode::InvalidIndex, 181, 191.0},
        {"rows 2 to 3 cleared", [](ZDataInput& input) { return input.ClearDataRangeAtIndex(2, 3); }, 0, 123,
         0.0},
        {"rows 6 to 7 excluded",
         [](ZDataInput& input) {
             QUuid id;
             return input.ExludeData(id, 6, 7);
         },
         0, 126, 136.0},
    };
    for (const Edit& e : edits) {
        EXPECT_EQ(e.edit(*mInput), e.code) << e.what;
        ZStoredValue stored;
        ASSERT_EQ(mSet->GetValue(e.upstreamRow, stored), 0u) << e.what;
        // An expected value of 0.0 stands for an emptied row. No row stores 0 here, so the two
        // cannot be confused.
        if (e.stored != 0.0) {
            EXPECT_DOUBLE_EQ(stored.GetValue(), e.stored) << e.what;
        } else {
            EXPECT_TRUE(stored.IsEmpty()) << e.what;
        }
    }
    // Exactly the stored rows of the frame rows edited.
    for (const auto& [row, excluded] : {std::make_pair(125u, false), std::make_pair(126u, true),
                                        std::make_pair(127u, true), std::make_pair(128u, false)}) {
        ZStoredValue stored;
        ASSERT_EQ(mSet->GetValue(row, stored), 0u) << row;
        // Rows 125 and 128 are the neighbours on both sides of the excluded pair; a frame offset
        // wrong by one would mark one of them.
        EXPECT_EQ((stored.GetAttribute() & ZSelectionSet::kExcludedBit) != 0, excluded) << row;
    }
    // The rows right before and right after the cleared 122 and 123, which must still have their
    // values.
    for (uint32_t row : {121u, 124u}) {
        ZStoredValue stored;
        ASSERT_EQ(mSet->GetValue(row, stored), 0u) << row;
        EXPECT_FALSE(stored.IsEmpty()) << row;
    }
    // What the frame shows is what was stored.
    mInput->DiscardCachedValues();
    ZStoredValue shown;
    ASSERT_EQ(mInput->GetValueCached(5, shown), 0u);
    EXPECT_DOUBLE_EQ(shown.GetValue(), -1.0);
}

TEST_F(DataInputTest, AccuracyInputsTakeFormatterUnitAndAdapterChanges)
{
    LoadFixtureUnitTable();
    Connect();
    ZNumberFormatter other = mInput->GetNumberFormatter();
    other.SetFixedDecimals(7);

    // One accuracy input only: the formatter is not passed on.
    EXPECT_NE(mInput->GetNumberFormatterFor(0).GetFixedDecimals(), 7);
    mInput->SetErrorInputsNumberFormatter(other);
    EXPECT_NE(mInput->GetErrorInput(0)->GetNumberFormatter().GetFixedDecimals(), 7);
    EXPECT_NE(mInput->GetNumberFormatterFor(5).GetFixedDecimals(), 7);

    // Both: each takes it and stops following its source.
    mInput->GetNumberFormatterFor(1);
    mInput->SetErrorInputsNumberFormatter(other);
    for (int32_t kind : {0, 1}) {
        EXPECT_EQ(mInput->GetNumberFormatterFor(kind).GetFixedDecimals(), 7) << kind;
        EXPECT_FALSE(mInput->GetErrorInput(kind)->FollowsSourceFormatter()) << kind;
    }
    // The main input keeps its own formatter; only the two accuracy inputs are given the new one.
    EXPECT_NE(mInput->GetNumberFormatter().GetFixedDecimals(), 7);

    // Links added to the main input reach both; units change only where they convert.
    mInput->AddUpstreamAdapter(UnitLink());
    mInput->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::Offset, 2.0));
    // Answers -1 if the chain has no unit link, so a missing link shows as a wrong unit and not as
    // a crash.
    auto unitOf = [&](int32_t kind) {
        auto* link = static_cast<ZUnitConverterAdapter*>(
            mInput->GetErrorInput(kind)->FindAdapterByType(DataAdapterType::UnitConverter, true));
        return link != nullptr ? link->GetConverter().GetConverterUnit() : UnitType(-1);
    };
    struct UnitCase
    {
        UnitType asked, shown;
    };
    // The order matters, as the unit stays from case to case. The code 1 cannot be reached from
    // the stored unit, so asking for it leaves the 1280 of the case before in place.
    const UnitCase units[] = {{1282, 1282}, {1280, 1280}, {1, 1280}};
    for (const UnitCase& u : units) {
        mInput->SetErrorInputsUnit(u.asked);
        EXPECT_EQ(unitOf(0), u.shown) << u.asked;
        EXPECT_EQ(unitOf(1), u.shown) << u.asked;
    }
    // Still the 1281 it was added with. The accuracy chains therefore have unit links of their own
    // and do not share the main input's.
    EXPECT_EQ(
        static_cast<ZUnitConverterAdapter*>(mInput->FindAdapterByType(DataAdapterType::UnitConverter, true))
            ->GetConverter()
            .GetConverterUnit(),
        UnitType(1281));

    // Removing a kind takes it out of both accuracy chains and leaves the rest linked.
    mInput->RemoveErrorInputsAdapter(DataAdapterType::UnitConverter);
    for (int32_t kind : {0, 1}) {
        ZDataInput* accuracy = mInput->GetErrorInput(kind);
        EXPECT_EQ(accuracy->FindAdapterByType(DataAdapterType::UnitConverter, true), nullptr) << kind;
        EXPECT_NE(accuracy->FindAdapterByType(DataAdapterType::Offset, true), nullptr) << kind;
    }
    // The removal is limited to the accuracy inputs; the main chain still converts.
    EXPECT_NE(mInput->FindAdapterByType(DataAdapterType::UnitConverter, true), nullptr);

    // A start-time link reaches both as a start-time link, so it is found and removed by its kind.
    mInput->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::OffsetC, 3600.0));
    for (int32_t kind : {0, 1}) {
        auto* start = dynamic_cast<ZAdapterOffset*>(
            mInput->GetErrorInput(kind)->FindAdapterByType(DataAdapterType::OffsetC, true));
        ASSERT_NE(start, nullptr) << kind;
        EXPECT_DOUBLE_EQ(start->GetOffset(), 3600.0) << kind;
    }
    mInput->RemoveErrorInputsAdapter(DataAdapterType::OffsetC);
    for (int32_t kind : {0, 1}) {
        ZDataInput* accuracy = mInput->GetErrorInput(kind);
        EXPECT_EQ(accuracy->FindAdapterByType(DataAdapterType::OffsetC, true), nullptr) << kind;
        // Both links are of the same class and differ only in the type they report, so the removal
        // has to go by that type to leave this one.
        EXPECT_NE(accuracy->FindAdapterByType(DataAdapterType::Offset, true), nullptr) << kind;
    }
}

// An independent axis that notes what it is told to follow: (what, source id, data-set id).
class Axis : public FakeDataMeasurement<ZData::IIndependentMeasurement>
{
public:
    using Call = std::tuple<std::string, QUuid, QUuid>;
    QUuid GetEUID() const override { return mEUID; }
    int32_t GetIndependentKind() const override { return 1; }
    void AssociateDataSet(const ZDataToken& token) override
    {
        mCalls.emplace_back("add", token.GetDataSourceID(), token.GetDataSetID());
    }
    void RemoveAssociation(const ZDataToken& token) override
    {
        mCalls.emplace_back("remove", token.GetDataSourceID(), token.GetDataSetID());
    }
    void ReplaceAssociationDataSet(const ZDataToken& token, const QUuid& id) override
    {
        // A move has two data sets but an entry has room for one, so the old id is written into
        // the text and the new one takes the third place.
        mCalls.emplace_back("move " + token.GetDataSetID().toString().toStdString(), token.GetDataSourceID(),
                            id);
    }
    void SuspendRebuild() override {}
    void ResumeRebuild() override {}
    void SetIgnoreAssociations(bool) override {}
    bool GetIgnoreAssociations() const override { return false; }
    bool IsMaster() const override { return true; }

    QUuid mEUID = QUuid::createUuid();
    std::vector<Call> mCalls;
};

TEST_F(DataInputTest, TheOwnersIndependentAxesFollowTheDataSetTheInputReads)
{
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    mRepository->AddDataSource(source->GetDataSourceInterface());
    const QUuid runs[2] = {QUuid::createUuid(), QUuid::createUuid()};
    for (const QUuid& id : runs) {
        source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    }
    Axis axis;
    // The null entry comes first, so the input has to pass over it and still reach the axis behind
    // it.
    mOwner.mIndependents = {nullptr, &axis};
    const QUuid euid = source->GetEUID();
    struct Step
    {
        ZData::IDataSource* source;
        QUuid set;
        std::vector<Axis::Call> calls;
    };
    // Each step starts from the state the step before left. Changing runs of one source is a
    // single move, not a removal and an addition. When the axis itself becomes the source the old
    // association is removed and none is added. Leaving the axis again sends a removal with its
    // own id and a null set id ahead of the new addition.
    const Step steps[] = {
        {source, runs[0], {{"add", euid, runs[0]}}},
        {source, runs[1], {{"move " + runs[0].toString().toStdString(), euid, runs[1]}}},
        {source, runs[1], {}},                         // the followed data set: nothing to do
        {&axis, QUuid(), {{"remove", euid, runs[1]}}}, // the axis itself is never associated
        {source, runs[1], {{"remove", axis.mEUID, QUuid()}, {"add", euid, runs[1]}}},
        {nullptr, QUuid(), {{"remove", euid, runs[1]}}},
    };
    int n = 0;
    for (const Step& step : steps) {
        // Cleared before every step, so the list holds only what this one connection caused.
        axis.mCalls.clear();
        mInput->SetDataSource(step.source, step.set);
        EXPECT_EQ(axis.mCalls, step.calls) << "step " << n++;
    }
    // The axis is a local that the owner still lists, so the input has to be gone before the axis
    // is.
    mInput.reset();
}

} // namespace DataInputTest
