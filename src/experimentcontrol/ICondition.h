#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/values/SamplingRate.h"
#include "core/values/ZDuration.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <utility>

class ZExperimentSettings;

namespace ZData {
class IDataBundle;
}

namespace ExperimentControls {
class IExperimentControl;
}

namespace Conditions {

// Behavior codes of a condition, as saved.
enum ConditionBehavior : int32_t
{
    kBehaviorNone = 0,
    kBehaviorImmediate = 1,
    kBehaviorPositiveEdge = 2,
    kBehaviorNegativeEdge = 3,
    kBehaviorIsAbove = 4,
    kBehaviorIsBelow = 5,
    kBehaviorEquals = 6,
};

class ZConditionEventArgs : public ZEventArgs
{
};

class ZConditionChangingEventArgs : public ZEventArgs
{
};

// The independent value (normally the time in seconds) at which the condition fired.
class ZConditionTriggeredEventArgs : public ZEventArgs
{
public:
    explicit ZConditionTriggeredEventArgs(const ZStoredValue& time) : mTime(time) {}
    ZStoredValue mTime;
};

// A sampling-rate notice: the sensor (null for several), two rates, the settings concerned, and two
// answers the handlers may set.
class ZSensorSamplingRateEventArgs : public ZEventArgs
{
public:
    ZSensorSamplingRateEventArgs(const QUuid& sensor, const SamplingRate& first, const SamplingRate& second,
                                 ZExperimentSettings* settings)
        : mSensor(sensor), mFirstRate(first), mSecondRate(second), mSettings(settings)
    {
    }
    QUuid mSensor;
    SamplingRate mFirstRate;
    SamplingRate mSecondRate;
    ZExperimentSettings* mSettings; // not owned
    bool mDeferred = false;
    bool mApplyToHardware = false;
};

class ZTriggerFrameModeEventArgs : public ZEventArgs
{
public:
    explicit ZTriggerFrameModeEventArgs(uint32_t frameMode) : mFrameMode(frameMode) {}
    uint32_t mFrameMode;
};

class ZTriggerBehaviorEventArgs : public ZEventArgs
{
public:
    explicit ZTriggerBehaviorEventArgs(int32_t behavior) : mBehavior(behavior) {}
    int32_t mBehavior;
};

class ZTriggerBuffersEventArgs : public ZEventArgs
{
public:
    ZTriggerBuffersEventArgs(const ZDuration& pre, const ZDuration& post) : mPreData(pre), mPostData(post) {}
    ZDuration mPreData;
    ZDuration mPostData;
};

// What every condition offers: start and stop conditions, triggers and the trigger manager. Codes are the
// experiment control's: 0 Ok, 2 NotSupported, 3 InvalidParameterValue, 4 ItemDoesNotExist, 5 Ignored.
// Data-engine worker only.
class ICondition : public ISavable
{
public:
    using ControlSender = ExperimentControls::IExperimentControl&;

    ZEvent<ICondition&, ZConditionChangingEventArgs&> Changing; // never raised
    ZEvent<ICondition&, ZConditionEventArgs&> Changed;
    ZEvent<ICondition&, ZConditionTriggeredEventArgs&> Triggered;
    ZEvent<ControlSender, ZSensorSamplingRateEventArgs&> SamplingRateRelayA;
    ZEvent<ControlSender, ZSensorSamplingRateEventArgs&> SamplingRateRelayB;
    ZEvent<ControlSender, ZTriggerFrameModeEventArgs&> FrameModeChanged;
    ZEvent<ControlSender, ZTriggerBehaviorEventArgs&> BehaviorChanged;
    ZEvent<ControlSender, ZTriggerBuffersEventArgs&> BuffersChanged;

    virtual bool IsValid() const = 0;
    virtual int32_t BeginUpdate() = 0;
    virtual int32_t EndUpdate() = 0;
    virtual bool IsActive() const = 0;
    virtual void SetActive(bool active) = 0;
    virtual int32_t SetOneShot(bool oneShot) = 0;
    virtual bool IsOneShot() const = 0;
    virtual int32_t SetFrameMode(uint32_t mode) = 0;
    virtual uint32_t GetFrameMode() const = 0;
    virtual ZPhysicalQuantity GetThreshold() const = 0;
    virtual int32_t SetThreshold(const ZPhysicalQuantity& threshold) = 0;
    virtual ZPhysicalQuantity GetOffset() const = 0;
    virtual int32_t SetOffset(const ZPhysicalQuantity& offset) = 0;
    virtual int32_t GetBehavior() const = 0;
    virtual int32_t SetBehavior(int32_t behavior) = 0;
    virtual QUuid GetDataSourceId() const = 0;
    virtual int32_t SetDataSourceId(const QUuid& id) = 0;
    virtual int32_t AddDataBundle(ZData::IDataBundle* bundle) = 0;
    virtual int32_t RemoveDataBundle(ZData::IDataBundle* bundle) = 0;
    virtual int32_t SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex) = 0;
    // The main bundle (when set), then the further bundles in key order.
    virtual QList<ZData::IDataBundle*> GetDataBundles() const = 0;
    virtual int32_t GetDataBundle(ZData::IDataBundle*& bundle, int32_t& inputIndex) const = 0;
    virtual int32_t SetSamplingRate(const SamplingRate& rate) = 0;
    virtual SamplingRate GetSamplingRate() const = 0;
    virtual bool Test(const ZStoredValue& value) = 0;
    // The index of the first testable value that passes Test, asked in order; -1 when none does.
    virtual int64_t FindFirstPassing(const ZStoredValue* values, uint32_t count) = 0;
    virtual bool GetKeepPreData() const = 0;
    virtual int32_t SetKeepPreData(bool keep) = 0;
    // Pre- and post-data lengths.
    virtual int32_t SetBuffers(const std::pair<ZDuration, ZDuration>& buffers) = 0;
    virtual std::pair<ZDuration, ZDuration> GetBuffers() const = 0;
    virtual bool GetUseHardwareTriggering() const = 0;
    virtual bool SetUseHardwareTriggering(bool use) = 0;
    virtual void Fire(double time) = 0;
    virtual QString GetDebugText() const = 0;
};

} // namespace Conditions
