#pragma once

#include "core/events/ZEventArgs.h"
#include "core/values/SamplingRate.h"

#include <QList>
#include <QUuid>

namespace ExperimentControls {

// A sensor's rate about to change (a subscriber may set mCancel to refuse it) or changed.
class ZSamplingRateEventArgs : public ZEventArgs
{
public:
    ZSamplingRateEventArgs(const QUuid& sensorId, const SamplingRate& previousRate,
                           const SamplingRate& newRate, void* context)
        : mSensorId(sensorId), mPreviousRate(previousRate), mNewRate(newRate), mContext(context)
    {
    }

    QList<QUuid> mList; // always empty when the control raises it
    QUuid mSensorId;
    SamplingRate mPreviousRate;
    SamplingRate mNewRate;
    void* mContext; // handed through unchanged; not owned
    bool mCancel = false;
};

} // namespace ExperimentControls
