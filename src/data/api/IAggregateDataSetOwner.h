#pragma once

#include "core/ids/ZDataToken.h"

#include <QList>
#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataMeasurement;

// A parameter measurement that holds user-made aggregates of its run or trial data sets. Every
// operation on an aggregate answers a DataErrorCode, 16 when the measurement holds no aggregate with
// that id, otherwise the aggregate's own answer.
class IAggregateDataSetOwner
{
public:
    virtual ~IAggregateDataSetOwner() = default;

    virtual IDataMeasurement* GetDataMeasurement() = 0;
    // A new aggregate with that id (a new one when null), registered; the null token when none was made.
    virtual void CreateAggregateDataSet(ZDataToken& token, const QUuid& id, bool flag) = 0;
    // 16 when the measurement holds no data set with the id, else 0 once deleted.
    virtual int32_t DeleteAggregateDataSet(const QUuid& id) = 0;
    // One row per run of a trial rather than one per trial; a change rebuilds the rows.
    virtual int32_t SetAggregateExpandByRuns(const QUuid& aggregateId, bool expand) = 0;
    virtual int32_t AddContainedDataSet(const QUuid& aggregateId, const QUuid& id) = 0;
    // 0 for an empty list; else the last failure of the single additions, or 0.
    virtual int32_t AddContainedDataSets(const QUuid& aggregateId, const QList<QUuid>& ids) = 0;
    // Every trial of a trial parameter, else every data set of the group; 15 when the group has none.
    virtual int32_t AddAllContainedDataSets(const QUuid& aggregateId, int32_t dataGroup) = 0;
    // remember keeps the id for RestoreContainedDataSet.
    virtual int32_t RemoveContainedDataSet(const QUuid& aggregateId, const QUuid& id, bool remember) = 0;
    // 17 for an empty list; else the last failure of the single removals, or 17.
    virtual int32_t RemoveContainedDataSets(const QUuid& aggregateId, const QList<QUuid>& ids,
                                            bool remember) = 0;
    // Every row goes and the contained ids are forgotten.
    virtual int32_t ClearAggregateDataSet(const QUuid& aggregateId) = 0;
    virtual int32_t RestoreContainedDataSet(const QUuid& aggregateId, const QUuid& id) = 0;
    // Brings the rows of one contained data set in line with the runs of its trial.
    virtual int32_t RefreshContainedDataSet(const QUuid& aggregateId, const QUuid& id) = 0;
    // An unsaved aggregate is left out of lists and of the experiment file.
    virtual int32_t SetAggregateUnsaved(const QUuid& aggregateId, bool unsaved) = 0;
    // 0 when the aggregate contains the id, else 16.
    virtual int32_t ContainsDataSet(const QUuid& aggregateId, const QUuid& id) = 0;
    // Replaces the contained-id list; the rows stay as they are.
    virtual int32_t SetContainedDataSetIDs(const QUuid& aggregateId, const QList<QUuid>& ids) = 0;
    virtual int32_t GetContainedDataSetIDs(const QUuid& aggregateId, QList<QUuid>& ids) = 0;
};

} // namespace ZData
