/*
 * Passes (time, value) pairs to the measurement in one of three ways: without a ring each pair
 * goes out at once, a pass-through ring fills from slot 0 and goes out when full, and an ordinary
 * ring overwrites its oldest pair. In the last mode Push also looks for the trigger, and while a
 * trigger is set Flush holds everything back until the trigger state reports the post-trigger
 * phase. FlushAfterTrigger moves the stored history onto the trigger's time base and delivers it.
 * The write position and the pending count together locate the pending pairs, so they must change
 * in step.
 */
#include "hardware/macros/MacroSampleBuffer.h"

#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroParts.h"
#include "hardware/sampling/KorvoTriggerState.h"

bool MacroSampleBuffer::IsTriggerSet() const
{
    return mTriggerState != nullptr && mTriggerState->GetTriggerMeasurement() != nullptr;
}

void MacroSampleBuffer::Push(double time, double value)
{
    if (mRing == nullptr) {
        const double pair[2] = {time, value};
        Deliver(pair, 1);
        return;
    }
    if (mPassThrough) {
        double* slot = mRing.get() + 2 * static_cast<ptrdiff_t>(mWritePos);
        slot[0] = time;
        slot[1] = value;
        ++mWritePos;
        ++mPending;
        if (mWritePos >= mCapacity) {
            DeliverFromStart();
        }
        return;
    }

    double* slot = mRing.get() + 2 * static_cast<ptrdiff_t>(mWritePos);
    slot[0] = time;
    slot[1] = value;
    if (mTriggerState != nullptr && mTriggerState->IsPostTriggerPhase()) {
        // Only the stored time becomes relative to the trigger; DetectTrigger below still gets the
        // absolute one.
        slot[0] -= mTriggerState->GetTriggerTime();
        if (slot[0] > mTriggerState->GetPostTriggerTime()) {
            // The late pair is in its slot, but the write position has not moved past it, so the
            // flush leaves it out. With the trigger at 10 and a post-trigger time of 2, a pair at
            // 12 is still kept and one at 12.5 ends the capture.
            MarkCaptureComplete();
            Flush(true);
            return;
        }
    }

    mWritePos = mWritePos + 1 >= mCapacity ? 0 : mWritePos + 1;
    if (mPending < mCapacity) {
        ++mPending;
    }
    // Unlike mPending, this count goes on rising when the ring is full, until Clear resets it.
    ++mAccepted;
    DetectTrigger(time, value);
    Flush(false);
}

void MacroSampleBuffer::DetectTrigger(double time, double value)
{
    if (!IsTriggerSet() || mTriggerState->IsHardwareTriggerArmed() || mTriggerState->IsTriggered()) {
        return;
    }
    if (mMeasurement == nullptr ||
        MacroOwners().AsMeasurement(mMeasurement) != mTriggerState->GetTriggerMeasurement()) {
        return;
    }
    // A crossing needs an earlier pair to compare with, so the first pending pair cannot fire.
    if (time < mTriggerState->GetPreTriggerTime() || mPending <= 1) {
        return;
    }
    // The previous accepted pair sits two slots behind the write position.
    int32_t previous = mWritePos - 2;
    // Push has already advanced the write position. With a capacity of 100 and a write position of
    // 1, the new pair is in slot 0 and the previous one in slot 99.
    if (previous < 0) {
        previous += mCapacity;
    }
    const double before = mRing[2 * static_cast<size_t>(previous) + 1];
    const double level = mTriggerState->GetTriggerLevel();
    bool fires = true;
    // Mode 2 fires on a rise through the level and mode 3 on a fall; a value resting exactly on
    // the level counts as not yet crossed. Any other mode fires on the first sample that gets this
    // far.
    switch (mTriggerState->GetTriggerMode()) {
    case 2:
        fires = before <= level && level < value;
        break;
    case 3:
        fires = before >= level && level > value;
        break;
    default:
        break;
    }
    if (fires) {
        mTriggerState->SetTriggered(true);
        mTriggerState->SetTriggerTime(time);
    }
}

void MacroSampleBuffer::Flush(bool force)
{
    if (mPassThrough) {
        if (mRing != nullptr && mPending > 0) {
            DeliverFromStart();
        }
        return;
    }
    if (mRing == nullptr || mPending <= 0 || (mPending != mCapacity && !force)) {
        return;
    }
    // Before the trigger has been handled everything is pre-trigger history.
    if (IsTriggerSet() && !mTriggerState->IsPostTriggerPhase()) {
        return;
    }
    DeliverPending();
}

void MacroSampleBuffer::FlushAfterTrigger()
{
    if (mRing == nullptr || mPending <= 0) {
        return;
    }
    // Pass-through rings hold their pairs from the start; the others end at the write position.
    int32_t index = mPassThrough ? 0 : mWritePos - mPending;
    if (index < 0) {
        index += mCapacity;
    }
    // Only the pass-through delivery needs this count, because it starts from slot 0.
    // DeliverPending works its start out from mWritePos - mPending, so lowering mPending is enough
    // to drop the oldest pairs there.
    int32_t droppedFront = 0;
    if (mTriggerState != nullptr) {
        const double triggerTime = mTriggerState->GetTriggerTime();
        const double preTime = mTriggerState->GetPreTriggerTime();
        const double postTime = mTriggerState->GetPostTriggerTime();
        // The loop bound is a copy because mPending shrinks during the walk.
        const int32_t count = mPending;
        for (int32_t walked = 0; walked < count; ++walked) {
            double* pair = mRing.get() + 2 * static_cast<ptrdiff_t>(index);
            pair[0] -= triggerTime;
            // With the trigger at 5 and a pre-trigger time of 1, a pair at 3.5 becomes -1.5 and is
            // dropped, while one at 4.5 becomes -0.5 and stays.
            if (pair[0] < -preTime) {
                // Times ascend, so what falls before the window is the oldest pending pair.
                --mPending;
                ++droppedFront;
            } else if (pair[0] > postTime) {
                const int32_t later = count - walked - 1;
                mPending -= later;
                mWritePos -= later;
                if (mWritePos < 0) {
                    mWritePos += mCapacity;
                }
                MarkCaptureComplete();
                break;
            }
            index = index + 1 >= mCapacity ? 0 : index + 1;
        }
    }
    if (mPassThrough) {
        Deliver(mRing.get() + 2 * static_cast<ptrdiff_t>(droppedFront), mPending);
        mWritePos = 0;
        mPending = 0;
    } else if (mPending > 0) {
        DeliverPending();
    } else {
        Clear();
    }
}

void MacroSampleBuffer::Clear()
{
    mWritePos = 0;
    mPending = 0;
    mAccepted = 0;
}

void MacroSampleBuffer::SetCapacity(int32_t n)
{
    if (n > mCapacity) {
        mRing = std::make_unique<double[]>(2 * static_cast<size_t>(n));
        mCapacity = n;
    } else if (n > 0) {
        // The larger allocation stays in place, but later calls compare with the reduced
        // mCapacity, so growing again allocates a new ring.
        mCapacity = n;
    } else {
        mRing.reset();
        mCapacity = 0;
    }
    Clear();
}

void MacroSampleBuffer::SetPassThrough(bool on)
{
    mPassThrough = on;
}

void MacroSampleBuffer::DeliverFromStart()
{
    Deliver(mRing.get(), mPending);
    mWritePos = 0;
    mPending = 0;
}

void MacroSampleBuffer::DeliverPending()
{
    // With a capacity of 8, a write position of 3 and 5 pending, the start is -2, which wraps to
    // 6: slots 6 and 7 go out first, then slots 0 to 2. A full ring with its write position at 0
    // goes out whole in the first call, and the second has a count of 0.
    int32_t start = mWritePos - mPending;
    if (start >= 0) {
        Deliver(mRing.get() + 2 * static_cast<ptrdiff_t>(start), mPending);
    } else {
        start += mCapacity;
        Deliver(mRing.get() + 2 * static_cast<ptrdiff_t>(start), mCapacity - start);
        Deliver(mRing.get(), mWritePos);
    }
    Clear();
}

void MacroSampleBuffer::Deliver(const double* pairs, int32_t count)
{
    // A count of 0 is normal here, as DeliverPending can produce an empty second part. The pointer
    // leads into the ring or to a local pair of Push, so the data holds only until the next write
    // or the return.
    if (mMeasurement != nullptr && count > 0) {
        MacroOwners().NewData(mMeasurement, pairs, count);
    }
}

void MacroSampleBuffer::MarkCaptureComplete()
{
    if (mMeasurement != nullptr) {
        MacroParts::MarkPreTriggerDelivered(MacroOwners().GetKorvoSensor(mMeasurement));
    }
}
