#pragma once

#include <cstdint>
#include <memory>

class KorvoMeasurement;
class KorvoTriggerState;

// The ring of (time, value) pairs between a macro and its measurement's new-data path.
// It holds pre-trigger history, detects a software trigger and ends the capture after the post-trigger time.
class MacroSampleBuffer
{
public:
    MacroSampleBuffer() = default;
    MacroSampleBuffer(const MacroSampleBuffer&) = delete;
    MacroSampleBuffer& operator=(const MacroSampleBuffer&) = delete;

    void Push(double time, double value);
    // Delivers what is pending; without force only a full ring (or a pass-through one) is delivered.
    void Flush(bool force);
    // Shifts the pending pairs so the trigger lies at 0, drops those outside the window and delivers the
    // rest.
    void FlushAfterTrigger();
    void Clear();
    // n above the current capacity allocates, 0 < n <= capacity reuses the ring, n <= 0 frees it.
    void SetCapacity(int32_t n);
    void SetPassThrough(bool on);

    void SetMeasurement(KorvoMeasurement* measurement) { mMeasurement = measurement; }
    KorvoMeasurement* GetMeasurement() const { return mMeasurement; }
    void SetTriggerState(KorvoTriggerState* state) { mTriggerState = state; }
    KorvoTriggerState* GetTriggerState() const { return mTriggerState; }
    bool IsPassThrough() const { return mPassThrough; }
    bool HasRing() const { return mRing != nullptr; }
    int32_t GetCapacity() const { return mCapacity; }
    int32_t GetPending() const { return mPending; }
    int32_t GetAccepted() const { return mAccepted; }

private:
    bool IsTriggerSet() const;
    void Deliver(const double* pairs, int32_t count);
    // The pending pairs oldest first, ending at the write position: one call, or two when they wrap.
    void DeliverPending();
    void DeliverFromStart();
    void DetectTrigger(double time, double value);
    void MarkCaptureComplete();

    KorvoMeasurement* mMeasurement = nullptr;   // not owned
    KorvoTriggerState* mTriggerState = nullptr; // not owned: the hardware root's
    bool mPassThrough = false;
    std::unique_ptr<double[]> mRing; // mCapacity pairs, each a time followed by a value
    int32_t mCapacity = 0;
    int32_t mWritePos = 0; // pair index of the next slot
    int32_t mPending = 0;
    int32_t mAccepted = 0;
};
