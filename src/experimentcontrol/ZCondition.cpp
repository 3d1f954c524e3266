#include "experimentcontrol/ZCondition.h"

namespace Conditions {

void ZCondition::CopyFrom(const ZCondition& other)
{
    mActive = other.mActive;
    mBehavior = other.mBehavior;
    mThreshold = other.mThreshold;
    mOffset = other.mOffset;
    mPreData = other.mPreData;
    mPostData = other.mPostData;
    mOneShot = other.mOneShot;
    mKeepPreData = other.mKeepPreData;
    mFrameMode = other.mFrameMode;
    mDataSource = other.mDataSource;
    mSamplingRate = other.mSamplingRate;
}

} // namespace Conditions
