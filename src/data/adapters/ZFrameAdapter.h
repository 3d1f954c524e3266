#pragma once

#include "data/adapters/ZDataAdapter.h"

// Cuts one frame of triggered capture out of its upstream's values (a span before the trigger's
// independent value to a span after it) and numbers it from 0. Data changes are clipped to the frame;
// the frame-started event tells that a new frame began, the frame-completed event that its last value
// arrived. Edits and searches by value answer in upstream indexes.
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
    bool IsFrameInProgress() const { return mFramePending; }

    uint32_t GetCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;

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
    void RecomputeFrame();
    // The upstream index of the frame's last value that exists; false when the frame holds none.
    bool GetLastUpstreamIndex(uint32_t& last) const;
    bool IsEndRecorded() const;
    // Frame index to upstream index; false before the first trigger or past the frame's end.
    bool ToUpstream(uint32_t index, uint32_t& upstream) const;
    uint32_t ReadBlock(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out, bool independent) const;
    void MakeRelative(ZStoredValue& value) const;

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
    bool mRelativeToTrigger;
};
