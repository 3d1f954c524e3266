#pragma once

#include "core/events/ZEventArgs.h"
#include "core/ids/SharedEnums.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "data/api/DataAdapterDescriptor.h"

#include <QUuid>

#include <cstdint>
#include <vector>

namespace ZData {

// New, changed or removed aligned rows of a bundle, first to last (aligned rows).
class ZBundleDataChangedEventArgs : public ZEventArgs
{
public:
    ZBundleDataChangedEventArgs() = default;
    ZBundleDataChangedEventArgs(uint32_t firstRow, uint32_t lastRow, int32_t alignedEnd, int32_t changeKind,
                                int32_t reason, int32_t requestKind, bool flag)
        : mFirstRow(firstRow), mLastRow(lastRow), mAlignedEnd(alignedEnd), mChangeKind(changeKind),
          mReason(reason), mRequestKind(requestKind), mFlag(flag)
    {
    }
    uint32_t mFirstRow = 0;
    uint32_t mLastRow = 0;
    // The last aligned row; in the event of a restart, the aligned row count before it.
    int32_t mAlignedEnd = -1;
    // DataChangeKind of the rows; the reason is a DataChangeReason.
    int32_t mChangeKind = DataChangeKind::Undefined;
    int32_t mReason = DataChangeReason::Undefined;
    int32_t mRequestKind = DataChangeKind::Undefined;
    // The report carries values shown before they are recorded (previews).
    bool mFlag = false;
};

// The display unit of a bundle input, or the unit of its source, changed.
class ZInputUnitChangedEventArgs : public ZEventArgs
{
public:
    ZInputUnitChangedEventArgs(int32_t inputIndex, UnitType oldUnit, UnitType newUnit)
        : mInputIndex(inputIndex), mOldUnit(oldUnit), mNewUnit(newUnit)
    {
    }
    int32_t mInputIndex;
    UnitType mOldUnit;
    UnitType mNewUnit;
};

class IDataBundle;
class IDataInfo;
class IDataSource;

// The bundle is being destroyed.
class ZDataBundleDeletedEventArgs : public ZEventArgs
{
public:
    explicit ZDataBundleDeletedEventArgs(IDataBundle* bundle) : mBundle(bundle) {}
    IDataBundle* mBundle; // not owned
};

// An input's source was set, changed, removed or restored.
class ZInputDataSourceChangedEventArgs : public ZEventArgs
{
public:
    ZInputDataSourceChangedEventArgs(int32_t inputIndex, IDataSource* newSource, IDataSource* oldSource)
        : mInputIndex(inputIndex), mNewSource(newSource), mOldSource(oldSource)
    {
    }
    int32_t mInputIndex;
    IDataSource* mNewSource; // not owned
    IDataSource* mOldSource; // not owned
};

// The repository replaced an input's source by another one.
class ZInputDataSourceReplacedEventArgs : public ZEventArgs
{
public:
    ZInputDataSourceReplacedEventArgs(int32_t inputIndex, IDataSource* newSource, IDataSource* oldSource,
                                      uint8_t value)
        : mInputIndex(inputIndex), mNewSource(newSource), mOldSource(oldSource), mValue(value)
    {
    }
    int32_t mInputIndex;
    IDataSource* mNewSource; // not owned
    IDataSource* mOldSource; // not owned
    uint8_t mValue;
};

// An input's data set was set, changed, added, removed or restored.
class ZInputDataSetChangedEventArgs : public ZEventArgs
{
public:
    ZInputDataSetChangedEventArgs(int32_t inputIndex, const QUuid& dataSetId, IDataInfo* newDataSet,
                                  IDataInfo* oldDataSet)
        : mInputIndex(inputIndex), mDataSetId(dataSetId), mNewDataSet(newDataSet), mOldDataSet(oldDataSet)
    {
    }
    int32_t mInputIndex;
    QUuid mDataSetId;
    IDataInfo* mNewDataSet; // not owned
    IDataInfo* mOldDataSet; // not owned
};

// The data set an input showed was deleted; recoverable while an undo can bring it back.
class ZInputDataSetDeletedEventArgs : public ZEventArgs
{
public:
    ZInputDataSetDeletedEventArgs(int32_t inputIndex, const QUuid& dataSetId, IDataInfo* dataSet,
                                  bool recoverable)
        : mInputIndex(inputIndex), mDataSetId(dataSetId), mDataSet(dataSet), mRecoverable(recoverable)
    {
    }
    int32_t mInputIndex;
    QUuid mDataSetId;
    IDataInfo* mDataSet; // not owned
    bool mRecoverable;
};

// The source an input showed was deleted.
class ZInputDataSourceDeletedEventArgs : public ZEventArgs
{
public:
    ZInputDataSourceDeletedEventArgs(int32_t inputIndex, IDataSource* source, bool recoverable)
        : mInputIndex(inputIndex), mSource(source), mRecoverable(recoverable)
    {
    }
    int32_t mInputIndex;
    IDataSource* mSource; // not owned
    bool mRecoverable;
};

// An input's source is being turned into a source of another type (raised when it begins and when
// it completes).
class ZInputDataSourceTypeChangingEventArgs : public ZEventArgs
{
public:
    ZInputDataSourceTypeChangingEventArgs(int32_t inputIndex, IDataSource* oldSource, IDataSource* newSource,
                                          const QUuid& newDataSetId, const QUuid& oldDataSetId)
        : mInputIndex(inputIndex), mOldSource(oldSource), mNewSource(newSource), mNewDataSetId(newDataSetId),
          mOldDataSetId(oldDataSetId)
    {
    }
    int32_t mInputIndex;
    IDataSource* mOldSource; // not owned
    IDataSource* mNewSource; // not owned
    QUuid mNewDataSetId;
    QUuid mOldDataSetId;
};

// An adapter of an input's chain was added, changed or removed.
class ZInputAdapterChangedEventArgs : public ZEventArgs
{
public:
    ZInputAdapterChangedEventArgs(int32_t inputIndex, uint32_t adapterType,
                                  const ZDataAdapterDescriptor& oldDescriptor,
                                  const ZDataAdapterDescriptor& newDescriptor)
        : mInputIndex(inputIndex), mAdapterType(adapterType), mOldDescriptor(oldDescriptor),
          mNewDescriptor(newDescriptor)
    {
    }
    int32_t mInputIndex;
    uint32_t mAdapterType;
    ZDataAdapterDescriptor mOldDescriptor;
    ZDataAdapterDescriptor mNewDescriptor;
};

// Progress of a long bundle operation: stage 0 start (cancellable), 1 number of steps, 2 advance,
// 3 done.
class ZProgressEventArgs : public ZEventArgs
{
public:
    ZProgressEventArgs(int32_t stage, int32_t value) : mStage(stage), mValue(value) {}
    int32_t mStage;
    int32_t mValue;
};

// Alignment restarted; the sampling interval of the input that now drives it (1.0 without one).
class ZAlignmentResetEventArgs : public ZEventArgs
{
public:
    explicit ZAlignmentResetEventArgs(double interval) : mInterval(interval) {}
    double mInterval;
};

// A point found near a position, by a bundle's nearest-point search. X and Y locate the point;
// PointX and PointY are the point searched over, which differ from them only for a histogram's
// bar middle.
class ZFindNearestPointEventArgs : public ZEventArgs
{
public:
    int32_t mIndex = 0;
    double mX = 0.0;
    double mY = 0.0;
    bool mFound = false;
    bool mSkip = false;
    double mPointX = 0.0;
    double mPointY = 0.0;
    double mAux1 = 0.0;
    double mAux2 = 0.0;
    bool mHasSmallerX = false;
    bool mHasLargerX = false;
};

// Values of an input at a position, as the interpolation found them.
class ZInterpolatedValuesResultArgs : public ZEventArgs
{
public:
    int32_t mResult = 0;
    std::vector<ZStoredValue> mValues;
    int32_t mType = 0;
    ZStoredValue mPosition;
    bool mAllCrossings = false;
    bool mHasSmaller = false;
    bool mHasLarger = false;
};

} // namespace ZData
