#pragma once

#include "core/events/ZEvent.h"
#include "data/api/BundleEventArgs.h"

#include <QUuid>

#include <cstdint>

class ZDataInput;

namespace ZData {
class IDataBundle;
}

// The view of a bundle that the frame control of triggered capture uses: its inputs, the interval
// it aligns at and its burst mode.
class IBundleDetail
{
public:
    ZEvent<IBundleDetail&, ZData::ZAlignmentResetEventArgs&> mAlignmentResetEvent;
    // Raised by the bundle's destructor.
    ZEvent<IBundleDetail&> mDetailDeletedEvent;

    virtual ~IBundleDetail() = default;
    virtual QUuid GetBundleId() const = 0;
    virtual uint32_t GetInputCount() const = 0;
    virtual ZDataInput* GetInput(uint32_t index) const = 0;
    // The sampling interval of the input that drives alignment; 1.0 without one.
    virtual double GetAlignmentInterval() = 0;
    // The interval estimate of the driving input's data set; 0 without one.
    virtual double GetNominalInterval() = 0;
    virtual int32_t GetBundleType() const = 0;
    // FrameMode: 0 Off, 1 CompleteFrame, 2 AsDataIsAvailable.
    virtual void SetBurstMode(int32_t mode) = 0;
    virtual int32_t GetBurstMode() const = 0;
    virtual ZData::IDataBundle* GetDataBundle() = 0;
};
