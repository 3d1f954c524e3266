/*
 * Builds ZDataSet objects over value caches and records what they report, so that tests can
 * compare contents and notices with expected lists. DataSetTest creates a set with the fake owner
 * attached and can add segments to it; a DataChangeRecorder then subscribes, the test acts on the
 * set, and ExpectNotices compares what was collected. The set asks the owner for settings and
 * reports back through counters in the same object, so a test steers and observes it through
 * mOwner. A recorder has to exist before the action whose notices it should catch.
 */
#pragma once

#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSetContainer.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZStringCache.h"
#include "data/storage/StorageFixture.h"

#include <cmath>
#include <vector>

// The owner a data set sees; every answer is a field the test sets.
class FakeDataSetOwner : public ZData::IDataSetContainer
{
public:
    ZDataToken GetDataToken() const override { return mToken; }
    QUuid GetEUID() const override { return mToken.GetDataSourceID(); }
    double GetSamplePeriod() const override { return mSamplePeriod; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return mRegularlySampled; }
    bool HasRunSamplePeriods() const override { return mHasRunSamplePeriods; }
    double GetRunSamplePeriod(const QUuid&) const override { return mRunSamplePeriod; }
    ZNumberFormatter GetNumberFormatter() const override { return mFormatter; }
    int32_t GetDataGroup() const override { return mDataGroup; }
    ZData::IDataMeasurement* GetOwnerInterface() override { return mMeasurement; }
    // Counted rather than flagged, so a test can tell a single report from repeated ones.
    void OnStorageError() override { ++mStorageErrors; }
    void RefreshDataSet(const QUuid& id) override { mRefreshed.push_back(id); }
    bool IsRecordingManually() const override { return mRecordingManually; }
    // Answered by mFinishing, so a test sets that field to make the owner count as recording;
    // mRecordingManually is a separate answer and has no effect here.
    bool IsRecording() const override { return mFinishing; }
    void OnRecordingEndLimitReached() override { ++mEndLimitReports; }
    bool GetUsePreferredColor() const override { return mUsePreferredColor; }
    ZColor GetNewDataSetColor() const override { return mPreferredColor; }

    // Each owner gets a fresh random id, and GetEUID reads its answer from this token, so the two
    // cannot disagree.
    ZDataToken mToken{QUuid::createUuid(), QUuid(), 1000, UnitCode::None};
    double mSamplePeriod = 0.0;
    bool mRegularlySampled = false;
    bool mHasRunSamplePeriods = false;
    double mRunSamplePeriod = 0.0;
    ZNumberFormatter mFormatter;
    int32_t mDataGroup = 4095;
    ZData::IDataMeasurement* mMeasurement = nullptr;
    int mStorageErrors = 0;
    std::vector<QUuid> mRefreshed;
    bool mRecordingManually = false;
    bool mFinishing = false;
    int mEndLimitReports = 0;
    bool mUsePreferredColor = false;
    ZColor mPreferredColor;
};

// Collects the change notices of a data set: its own event and the IDataRead one, in order.
class DataChangeRecorder : public ZEventHandlerHost
{
public:
    // Subscribes at construction, so changes made to the set earlier are not recorded.
    explicit DataChangeRecorder(ZDataSet& set) : mSet(set)
    {
        set.mDataSetChangedEvent.AddHandler(MakeDelegate(this, &DataChangeRecorder::OnSetChanged));
        set.mDataChangedEvent.AddHandler(MakeDelegate(this, &DataChangeRecorder::OnReadChanged));
        set.mDataSetClearedEvent.AddHandler(MakeDelegate(this, &DataChangeRecorder::OnCleared));
    }
    void OnSetChanged(ZDataSet&, ZData::ZDataChangedEventArgs& args)
    {
        // Handlers run after the lock is released, so a read from here must not block.
        EXPECT_FALSE(mSet.GetLock().IsWriteLockedByThisThread());
        // The arguments are stored by value, so they can still be checked after the event has
        // finished.
        mSetEvents.push_back(args);
    }
    void OnReadChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args) { mReadEvents.push_back(args); }
    void OnCleared(ZDataSet&, ZData::ZDataChangedEventArgs& args) { mClearedEvents.push_back(args); }
    void Clear()
    {
        mSetEvents.clear();
        mReadEvents.clear();
        mClearedEvents.clear();
    }

    ZDataSet& mSet;
    std::vector<ZData::ZDataChangedEventArgs> mSetEvents;
    std::vector<ZData::ZDataChangedEventArgs> mReadEvents;
    std::vector<ZData::ZDataChangedEventArgs> mClearedEvents;
};

// One expected change notice.
struct Notice
{
    // Both ends are inclusive: {3, 4} covers two values. Notices without a range are expected as
    // {-1, -1}.
    int32_t first;
    int32_t last;
    int32_t kind;
};

// Any skips the check of IsRecordedData; Set and Clear require it to be true or false in each
// notice.
enum class RecordedFlag
{
    Any,
    Set,
    Clear
};

// The notices raised, in order, checked on the data set's own event and on the IDataRead one.
inline void ExpectNotices(const DataChangeRecorder& recorder, const std::vector<Notice>& expected,
                          RecordedFlag recorded = RecordedFlag::Any)
{
    // The sizes are checked first because the loop indexes both lists by the expected count. A
    // failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_EQ(recorder.mSetEvents.size(), expected.size());
    ASSERT_EQ(recorder.mReadEvents.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "notice " << i);
        const ZData::ZDataChangedEventArgs& args = recorder.mSetEvents[i];
        EXPECT_EQ(args.FirstIndex, expected[i].first);
        EXPECT_EQ(args.LastIndex, expected[i].last);
        EXPECT_EQ(args.ChangeKind, expected[i].kind);
        // For the IDataRead event just the kind is compared; the index range is checked on the
        // set's own event.
        EXPECT_EQ(recorder.mReadEvents[i].ChangeKind, expected[i].kind);
        if (recorded != RecordedFlag::Any) {
            EXPECT_EQ(args.IsRecordedData, recorded == RecordedFlag::Set);
        }
    }
}

// A staging folder for the storages and small builders of data sets.
class DataSetTest : public StorageTest
{
protected:
    // A run data set of value caches holding the given times and values.
    std::unique_ptr<ZDataSet> MakeSet(const std::vector<double>& times, const std::vector<double>& values,
                                      bool readOnly = false, int indVarType = 1, int dataGroup = 12)
    {
        auto independent = NewCache();
        auto dependent = NewCache();
        // The loop runs over values, so times needs at least as many entries; extra times are
        // ignored.
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(independent->AppendValue(ZStoredValue(times[i])), 0u);
            EXPECT_EQ(dependent->AppendValue(ZStoredValue(values[i])), 0u);
        }
        // The independent cache comes first here, while AddRecordingSegment takes the dependent
        // one first. Both calls receive released pointers, so the unique_ptrs no longer free the
        // caches.
        return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, dataGroup, readOnly, indVarType,
                                          independent.release(), dependent.release(), &mOwner);
    }

    // Appends a further segment of value caches holding the given times and values.
    static void AddSegment(ZDataSet& set, const std::vector<double>& times, const std::vector<double>& values)
    {
        auto independent = NewCache();
        auto dependent = NewCache();
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(independent->AppendValue(ZStoredValue(times[i])), 0u);
            EXPECT_EQ(dependent->AppendValue(ZStoredValue(values[i])), 0u);
        }
        set.AddRecordingSegment(dependent.release(), independent.release());
        set.RenumberSegments();
    }

    // The dependent values as doubles (NaN for an empty value), read one by one.
    static std::vector<double> Values(const ZDataSet& set) { return ReadEach(set, false); }
    // The independent values the same way.
    static std::vector<double> TimesOf(const ZDataSet& set) { return ReadEach(set, true); }
    // Shared by Values and TimesOf. A NaN in the result never compares equal, so a list with empty
    // values cannot be checked with a plain EXPECT_EQ on the vectors.
    static std::vector<double> ReadEach(const ZDataSet& set, bool independent)
    {
        std::vector<double> out;
        for (uint32_t i = 0; i < set.GetFullCount(); ++i) {
            // Declared inside the loop so that a value from the previous index cannot carry over.
            ZStoredValue v;
            if (independent) {
                set.ReadIndependentValue(i, v, true);
            } else {
                set.ReadValue(i, v, true);
            }
            out.push_back(v.IsEmpty() ? std::nan("") : v.GetValue());
        }
        return out;
    }

    static std::vector<ZStoredValue> Stored(const std::vector<double>& values)
    {
        return std::vector<ZStoredValue>(values.begin(), values.end());
    }

    // googletest creates a new fixture for each test, so the counters start at zero, and the owner
    // outlives the sets that are local to a test body.
    FakeDataSetOwner mOwner;
};
