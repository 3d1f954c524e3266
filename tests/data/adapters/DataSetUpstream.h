/*
 * Ties adapter tests to a real data set at one end and to a recorder of events at the other. What
 * the set raises enters through two private handlers and goes on through the base class's
 * OnDataChanged and OnStartTimeChanged; RaiseChange uses the first of these to send an invented
 * change without touching the set. The second class subscribes to the reader it is given, such as
 * an adapter under test, and keeps what it hears. The set is held by reference and must outlive
 * the upstream, whose destructor still reaches into it.
 */
#pragma once

#include "data/adapters/ZDataAdapter.h"
#include "data/sets/ZDataSet.h"

#include <atomic>

// The upstream end of a test chain over one data set: reads and edits go to the data set, its events
// come down the chain. It counts the value reads it answers and keeps the last text edit it passed on.
class DataSetUpstream : public ZDataAdapter
{
public:
    // Subscribes at once, so changes of the set arrive from construction on, whether or not an
    // adapter is attached yet.
    explicit DataSetUpstream(ZDataSet& set) : ZDataAdapter(0), mSet(set)
    {
        set.mDataChangedEvent.AddHandler(MakeDelegate(this, &DataSetUpstream::OnSetChanged));
        set.mDataSetStartTimeChangedEvent.AddHandler(MakeDelegate(this, &DataSetUpstream::OnSetStartTime));
    }
    ~DataSetUpstream() override
    {
        // Mirrors the constructor: each delegate is built again from the same object and method,
        // so that the set is left with no handler pointing at a dead object. This is why a test
        // must destroy the upstream before its set.
        mSet.mDataChangedEvent.RemoveHandler(MakeDelegate(this, &DataSetUpstream::OnSetChanged));
        mSet.mDataSetStartTimeChangedEvent.RemoveHandler(
            MakeDelegate(this, &DataSetUpstream::OnSetStartTime));
    }

    // The pointer is to the set itself: the caller does not own it, and it is good only as long as
    // the set lives.
    ZData::IDataInfo* GetDataInfo() override { return &mSet; }
    uint32_t GetCount() const override { return mSet.GetCount(); }
    uint32_t GetRecordedCount() const override { return mSet.GetRecordedCount(); }
    // Asks the set for both figures in one call instead of going through the two getters above, so
    // a derived class that overrides only this method leaves GetCount and GetRecordedCount
    // unchanged.
    void GetCounts(uint32_t& count, uint32_t& recorded) const override { mSet.GetCounts(count, recorded); }
    uint32_t GetText(uint32_t index, ZStoredString& out) const override { return mSet.GetText(index, out); }
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        // Counted before the set answers, so a read that fails is counted as well.
        ++mValuesRead;
        return mSet.GetValue(index, out);
    }
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override
    {
        return mSet.GetTexts(first, n, out);
    }
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        const uint32_t code = mSet.GetValues(first, n, out);
        // n goes in as the number wanted and is read again after the call: if the set lowers it
        // from 10 to 4, the tally grows by 4. The return code plays no part in this.
        mValuesRead += n;
        return code;
    }
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override
    {
        return mSet.IsRangeEmpty(first, n, allEmpty);
    }
    // Lookups by independent value leave mValuesRead alone, as do the last, latest and live reads
    // below; only GetValue and GetValues add to it.
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override
    {
        return mSet.GetTextAtIndependent(x, index, out);
    }
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override
    {
        return mSet.GetValueAtIndependent(x, index, out);
    }
    uint32_t GetLastText(ZStoredString& out) const override { return mSet.GetLastText(out); }
    uint32_t GetLastValue(ZStoredValue& out) const override { return mSet.GetLastValue(out); }
    uint32_t GetLatestText(ZStoredString& out) const override { return mSet.GetLatestText(out); }
    uint32_t GetLatestValue(ZStoredValue& out) const override { return mSet.GetLatestValue(out); }
    uint32_t GetLiveValue(ZStoredValue& out) const override { return mSet.GetLiveValue(out); }
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override
    {
        return mSet.EvaluateAt(input, out);
    }
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override
    {
        return mSet.GetIndependentValue(index, out);
    }
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        return mSet.GetIndependentValues(first, n, out);
    }
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override
    {
        return mSet.FindIndex(x, roundUp, mustExist);
    }
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override
    {
        return mSet.FindIndexOfIndependentValue(x);
    }
    void TransformValue(ZStoredValue& value) const override { mSet.TransformValue(value); }
    uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const override
    {
        return mSet.GetElapsedIndependentValue(index, out);
    }

    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& x, const ZStoredString& text) override
    {
        // Kept before the set is asked, so the text is remembered even if the set refuses the
        // edit. The other three text edits do the same.
        mLastText = text;
        return mSet.SetStringDataAtIndex(index, x, text);
    }
    // Numeric edits leave mLastText as it was, so after a mix of edits it holds the latest text,
    // not the latest edit.
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& x, const ZStoredValue& y) override
    {
        return mSet.SetDataAtIndex(index, x, y);
    }
    uint32_t SetDataAtIndependentValue(const ZStoredValue& x, const ZStoredValue& y) override
    {
        return mSet.SetDataAtIndependentValue(x, y);
    }
    uint32_t AppendStringValue(const ZStoredValue& x, const ZStoredString& text) override
    {
        mLastText = text;
        return mSet.AppendStringValue(x, text);
    }
    uint32_t AppendValue(const ZStoredValue& x, const ZStoredValue& y) override
    {
        return mSet.AppendValue(x, y);
    }
    uint32_t AppendData(const std::vector<ZStoredValue>& x, const std::vector<ZStoredValue>& y) override
    {
        return mSet.AppendData(x, y);
    }
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& x,
                                     const ZStoredString& text) override
    {
        mLastText = text;
        return mSet.InsertStringDataAtIndex(index, x, text);
    }
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& x, const ZStoredValue& y) override
    {
        return mSet.InsertDataAtIndex(index, x, y);
    }
    uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& x,
                                    const std::vector<ZStoredValue>& y) override
    {
        return mSet.InsertDataBlockAtIndex(index, x, y);
    }
    uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& x,
                                     const ZStoredString& text) override
    {
        mLastText = text;
        return mSet.ModifyStringDataAtIndex(index, x, text);
    }
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& x, const ZStoredValue& y) override
    {
        return mSet.ModifyDataAtIndex(index, x, y);
    }
    uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& x,
                         const std::vector<ZStoredValue>& y) override
    {
        return mSet.ReplaceData(index, x, y);
    }
    uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& y) override
    {
        return mSet.ReplaceDependentData(index, y);
    }
    uint32_t ClearDataAtIndex(uint32_t index) override { return mSet.ClearDataAtIndex(index); }
    uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last) override
    {
        return mSet.ClearDataRangeAtIndex(first, last);
    }
    uint32_t ClearData() override { return mSet.ClearData(); }
    uint32_t DeleteDataAtIndex(uint32_t index) override { return mSet.DeleteDataAtIndex(index); }
    // The caller's own id is handed on by reference, so anything the set writes to it reaches the
    // caller.
    uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable) override
    {
        return mSet.DeleteData(id, first, last, undoable);
    }
    uint32_t RecoverDeletedDataBlock(const QUuid& id) override { return mSet.RecoverDeletedDataBlock(id); }
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) override
    {
        return mSet.ExcludeData(id, first, last);
    }
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) override
    {
        return mSet.IncludeData(id, first, last);
    }
    uint32_t RecoverExcludedData(const QUuid& id) override { return mSet.RecoverExcludedData(id); }

    // Gives null instead of a copy, so code that clones a chain must check what it gets from this
    // end.
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::DataSet; }
    // Replaces the whole descriptor with a default one; nothing the caller had put in it survives.
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override { descriptor = {}; }
    // The tests own this object, in a unique_ptr or on the stack, so nobody else may delete it.
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // Raises what the data set would for a change of these indexes.
    void RaiseChange(int32_t first, int32_t last, int32_t kind = DataChangeKind::Modified)
    {
        // The args go straight to the base class and not through the set's event: the stored
        // values stay as they are, and other subscribers of the set hear nothing. The indexes are
        // the set's own, before any adapter below shifts or clips them.
        ZData::ZDataChangedEventArgs args(first, last, kind);
        OnDataChanged(mSet, args);
    }

    ZDataSet& mSet;
    // Mutable because const reads count, and atomic because a reader thread may fetch values while
    // the test thread works on the same chain.
    mutable std::atomic<uint64_t> mValuesRead{0};
    ZStoredString mLastText;

private:
    void OnSetChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
    {
        OnDataChanged(sender, args);
    }
    void OnSetStartTime(ZDataSet& sender, ZData::ZDataStartTimeChangedEventArgs& args)
    {
        OnStartTimeChanged(sender, args);
    }
};

// What a subscriber at the end of a chain heard.
class ChainListener : public ZEventHandlerHost
{
public:
    // Hears only what is raised from here on. A test that wants the start of a frame builds the
    // listener before the trigger; one that wants only later changes builds it after.
    explicit ChainListener(ZData::IDataRead& reader)
    {
        reader.mDataChangedEvent.AddHandler(MakeDelegate(this, &ChainListener::OnChanged));
        reader.mFrameStartedEvent.AddHandler(MakeDelegate(this, &ChainListener::OnStarted));
        reader.mFrameCompletedEvent.AddHandler(MakeDelegate(this, &ChainListener::OnCompleted));
    }
    // Stores a copy, because args belongs to whoever raised the event while the test looks at it
    // later.
    void OnChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args) { mChanges.push_back(args); }
    void OnStarted(ZData::IDataRead&) { ++mStarted; }
    void OnCompleted(ZData::IDataRead&) { ++mCompleted; }

    std::vector<ZData::ZDataChangedEventArgs> mChanges;
    int mStarted = 0;
    int mCompleted = 0;
};
