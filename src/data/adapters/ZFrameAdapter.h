#pragma once

#include "data/adapters/ZDataAdapter.h"

#include <QMutex>

// Cuts one frame of triggered capture out of its upstream's values (a span before the trigger's
// independent value to a span after it) and numbers it from 0. Data changes are clipped to the frame;
// the frame-started event tells that a new frame began, the frame-completed event that its last value
// arrived. Reads, edits and index searches all count from the frame's first value; edits outside the
// frame are refused.
class ZFrameAdapter : public ZDataAdapter
{
public:
    static constexpr uint32_t kRank = 46;

    // relativeToTrigger: values read have the trigger value taken off (times and indexes of a frame
    // count from the trigger).
    explicit ZFrameAdapter(bool relativeToTrigger);
    ~ZFrameAdapter() override;

    // Starts a new frame around the trigger.
    void SetTriggerValue(double value);
    // Re-reports a frame that holds values as modified.
    void SetFrameSpans(double pre, double post);
    void GetFrameIndexes(int32_t& start, int32_t& end) const;
    double GetTriggerValue() const { return Frame().mTriggerValue; }
    bool IsFrameInProgress() const { return Frame().mFramePending; }

    uint32_t GetCount() const override;
    uint32_t GetRecordedCount() const override;
    void GetCounts(uint32_t& count, uint32_t& recorded) const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    // Frame indexes; -1 for a value the frame does not hold.
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;
    uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const override;

    // ---- edits at frame indexes; 2 (InvalidIndex) for an index outside the frame ----
    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredString& text) override;
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                            const ZStoredValue& dependent) override;
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent) override;
    uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                         const std::vector<ZStoredValue>& dependent) override;
    uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent) override;
    uint32_t ClearDataAtIndex(uint32_t index) override;
    uint32_t DeleteDataAtIndex(uint32_t index) override;
    // Ranges end at the frame's end at the latest.
    uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last) override;
    uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable) override;
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) override;

    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Frame; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // Raised by the destructor, so that the frame control forgets the adapter.
    ZEvent<ZFrameAdapter&> mDestroyedEvent;

protected:
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;

private:
    // The frame's bounds: changed on the thread that triggers and feeds the frame, read from any thread
    // (statistics and bundle workers). Each read works on one copy, so it never mixes two frames.
    struct FrameState
    {
        bool mFramePending = false;
        int32_t mFrameStartIndex = -1;
        int32_t mFrameEndIndex = -1;
        double mTriggerValue = 0.0;
        double mFrameStartValue = 0.0;
        double mFrameEndValue = 0.0;
        double mPreTriggerSpan = 0.0;
        double mPostTriggerSpan = 0.0;
        bool mFrameValid = false;
        // The frame's end value lies beyond the data so far: its end index follows the data.
        bool mEndOpen = false;
        // Counts the triggers, so that a frame's completion is not applied to a newer frame.
        uint64_t mGeneration = 0;
    };

    FrameState Frame() const;
    void Publish(const FrameState& frame);
    void RecomputeFrame(FrameState& frame) const;
    // The upstream index of the frame's last value that exists; false when the frame holds none.
    bool GetLastUpstreamIndex(const FrameState& frame, uint32_t& last) const;
    bool IsEndRecorded(const FrameState& frame) const;
    // Frame index to upstream index; false before the first trigger or past the frame's end.
    static bool ToUpstream(const FrameState& frame, uint32_t index, uint32_t& upstream);
    // The upstream index of a block's first frame index, its length cut at the frame's end.
    static bool CutToFrame(const FrameState& frame, uint32_t first, uint32_t& n, uint32_t& upstream);
    // A block of n values from the frame index: false unless all of it lies inside the frame.
    static bool BlockToUpstream(const FrameState& frame, uint32_t index, size_t n, uint32_t& upstream);
    // first..last to upstream indexes, last cut at the frame's end; false when first is outside.
    static bool RangeToUpstream(const FrameState& frame, uint32_t first, uint32_t last, uint32_t& from,
                                uint32_t& to);
    // The edit at the upstream index of a frame index; 2 (InvalidIndex) outside the frame.
    template <typename Edit> uint32_t AtUpstream(uint32_t index, Edit edit) const;
    template <typename Edit> uint32_t InUpstreamRange(uint32_t first, uint32_t last, Edit edit) const;
    // The frame's part of an upstream count of values.
    static uint32_t FrameCountOf(const FrameState& frame, uint32_t upstreamCount);
    uint32_t CountOf(const FrameState& frame) const;
    uint32_t ReadBlock(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out, bool independent) const;
    void MakeRelative(const FrameState& frame, ZStoredValue& value) const;

    // Guards mFrame only; never held while the upstream is read or an event is raised.
    mutable QMutex mFrameLock;
    FrameState mFrame;
    // Serializes the frame's changes (a trigger, new spans, the end following live data), each of which
    // reads the upstream between taking its copy and publishing it. Released before events are raised.
    QMutex mChangeLock;
    const bool mRelativeToTrigger;
};
