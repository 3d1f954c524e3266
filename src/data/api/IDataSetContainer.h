#pragma once

#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataToken.h"
#include "core/util/ZColor.h"

#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataMeasurement;

// The view that a data set has of the measurement that owns it. Operations that the measurement's
// IDataMeasurement also has keep its signatures, so that one override answers both.
class IDataSetContainer
{
public:
    // Data-set filter flags of the measurement's data-set lists.
    static constexpr int32_t kOrdinaryDataSets = 1;
    static constexpr int32_t kAutomaticDataSet = 8;
    static constexpr int32_t kAllDataSets = 13;
    static constexpr int32_t kSkipPlaceholderRun = 0x1000;

    virtual ~IDataSetContainer() = default;
    virtual ZDataToken GetDataToken() const = 0;
    virtual QUuid GetEUID() const = 0;
    // 0.0 when the measurement has no sampling interval.
    virtual double GetSamplePeriod() const = 0;
    virtual bool IsRegularlySampledInRun(const QUuid& dataSetId) const = 0;
    virtual bool HasRunSamplePeriods() const = 0;
    virtual double GetRunSamplePeriod(const QUuid& dataSetId) const = 0;
    virtual ZNumberFormatter GetNumberFormatter() const = 0;
    virtual int32_t GetDataGroup() const = 0;
    virtual IDataMeasurement* GetOwnerInterface() = 0;
    // A write into a data set failed with FileSystemError (9) or StorageBufferOverflow (13).
    virtual void OnStorageError() = 0;
    // The data set's read filter changed.
    virtual void RefreshDataSet(const QUuid& dataSetId) = 0;
    // Recording live in manual (2) or pre-start (4) mode.
    virtual bool IsRecordingManually() const = 0;
    // Set while the measurement ends a recording in mode 2 or 4 and while it sets a start point.
    virtual bool IsRecording() const = 0;
    virtual void OnRecordingEndLimitReached() = 0;
    virtual bool GetUsePreferredColor() const = 0;
    virtual ZColor GetNewDataSetColor() const = 0;
};

} // namespace ZData
