#pragma once

#include "core/events/ZEventArgs.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataSymbol.h"
#include "core/stats/ZDataStatsResult.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataInfo;

// Which values of a data set changed and how (DataChangeKind); indexes are -1 for a change
// without a range.
class ZDataChangedEventArgs : public ZEventArgs
{
public:
    ZDataChangedEventArgs() = default;
    ZDataChangedEventArgs(int32_t first, int32_t last, int32_t kind)
        : FirstIndex(first), LastIndex(last), ChangeKind(kind)
    {
    }
    int32_t FirstIndex = -1;
    int32_t LastIndex = -1;
    int32_t ChangeKind = DataChangeKind::Undefined;
    // Values that the live path, a copy or a recording brought in, as opposed to user edits.
    bool IsRecordedData = false;
    // The owner was ending a recording when the change happened.
    bool IsOwnerFinishing = false;
    bool IsDependentOffsetChange = false;
    bool IsReplayCountChange = false;
};

class ZDataSetNameChangedEventArgs : public ZEventArgs
{
public:
    explicit ZDataSetNameChangedEventArgs(const QString& name) : mName(name) {}
    QString mName;
};

class ZDataSymbolChangedEventArgs : public ZEventArgs
{
public:
    explicit ZDataSymbolChangedEventArgs(const ZDataSymbol& symbol) : mSymbol(symbol) {}
    ZDataSymbol mSymbol;
};

class ZDataStartTimeChangedEventArgs : public ZEventArgs
{
public:
    explicit ZDataStartTimeChangedEventArgs(const QDateTime& time) : mStartTime(time) {}
    QDateTime mStartTime;
};

// Statistics of a reader are ready; adapters raise it.
class ZDataStatsEventArgs : public ZEventArgs
{
public:
    ZDataStatsResult mResult;
};

// A data set was added to (or registered with) its measurement.
class ZDataSetAddedEventArgs : public ZEventArgs
{
public:
    ZDataSetAddedEventArgs(const QUuid& id, int32_t groupKind, int32_t groupNumber, IDataInfo* info)
        : mID(id), mGroupKind(groupKind), mGroupNumber(groupNumber), mDataInfo(info)
    {
    }
    QUuid mID;
    int32_t mGroupKind;
    int32_t mGroupNumber;
    IDataInfo* mDataInfo; // not owned
};

// A data set is going away (or was deleted by its measurement, undoable when mUndoable is set).
class ZDataSetDeletedEventArgs : public ZEventArgs
{
public:
    ZDataSetDeletedEventArgs(const QUuid& id, IDataInfo* info, bool undoable)
        : mID(id), mDataInfo(info), mUndoable(undoable)
    {
    }
    QUuid mID;
    IDataInfo* mDataInfo; // not owned
    bool mUndoable;
};

// A data set came back, or was renamed: its measurement tells its listeners with this.
class ZDataSetUndeletedEventArgs : public ZEventArgs
{
public:
    ZDataSetUndeletedEventArgs(const QUuid& id, IDataInfo* info) : mID(id), mDataInfo(info) {}
    QUuid mID;
    IDataInfo* mDataInfo; // not owned
};

} // namespace ZData
