#pragma once

#include "core/constants/ProcessConstants.h"
#include "experimentcontrol/ICondition.h"
#include "core/events/ZEventArgs.h"
#include "core/values/SamplingRate.h"
#include "core/values/ZDuration.h"
#include "core/values/ZStoredValue.h"

#include <QUuid>

#include <cstdint>

class ZExperimentSettings;

namespace Conditions {

// The settings of a condition on one measurement: whether it is in force, how it tests the values, and
// the data it keeps around the event. Arming and testing come with recording.
class ZCondition
{
public:
    virtual ~ZCondition() = default;

    // Takes over every setting of the other condition.
    void CopyFrom(const ZCondition& other);

    bool GetActive() const { return mActive; }
    void SetActive(bool active) { mActive = active; }
    int32_t GetBehavior() const { return mBehavior; }
    void SetBehavior(int32_t behavior) { mBehavior = behavior; }
    const ZPhysicalQuantity& GetThreshold() const { return mThreshold; }
    void SetThreshold(const ZPhysicalQuantity& threshold) { mThreshold = threshold; }
    const ZPhysicalQuantity& GetOffset() const { return mOffset; }
    void SetOffset(const ZPhysicalQuantity& offset) { mOffset = offset; }
    const ZDuration& GetPreData() const { return mPreData; }
    const ZDuration& GetPostData() const { return mPostData; }
    void SetBuffers(const ZDuration& pre, const ZDuration& post)
    {
        mPreData = pre;
        mPostData = post;
    }
    bool GetOneShot() const { return mOneShot; }
    void SetOneShot(bool oneShot) { mOneShot = oneShot; }
    bool GetKeepPreData() const { return mKeepPreData; }
    void SetKeepPreData(bool keep) { mKeepPreData = keep; }
    int32_t GetFrameMode() const { return mFrameMode; }
    void SetFrameMode(int32_t mode) { mFrameMode = mode; }
    QUuid GetDataSourceId() const { return mDataSource; }
    void SetDataSourceId(const QUuid& id) { mDataSource = id; }
    const SamplingRate& GetSamplingRate() const { return mSamplingRate; }
    void SetSamplingRate(const SamplingRate& rate) { mSamplingRate = rate; }

protected:
    explicit ZCondition(const QUuid& dataSource) : mDataSource(dataSource) {}

private:
    bool mActive = false;
    int32_t mBehavior = 0;
    ZPhysicalQuantity mThreshold;
    ZPhysicalQuantity mOffset;
    ZDuration mPreData;
    ZDuration mPostData;
    bool mOneShot = false;
    bool mKeepPreData = false;
    int32_t mFrameMode = 0;
    QUuid mDataSource;
    SamplingRate mSamplingRate = GetNoSamplingRate();
};

} // namespace Conditions
