#pragma once

#include "data/sets/ZDataSet.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <vector>

class QDomElement;

namespace ZData {
class IDataInfo;
class IDataMeasurement;
} // namespace ZData

// A data set of a run or trial parameter measurement that lists the rows of its per-trial data sets
// one after the other, in trial order. It keeps no values of its own: each row pairs a run or trial
// number with a reference to that number, so reading a row reads the parameter's current value.
class ZAggregateDataSet : public ZDataSet
{
public:
    static constexpr int32_t kAggregateDataGroup = 13;
    static constexpr int32_t kAggregateIndVarType = 2;
    // The data set, run or contained id is not found.
    static constexpr uint32_t kIdNotFound = 15;

    // One segment: a value cache of numbers and a reference storage over the owner. A null id is
    // replaced by a new one.
    ZAggregateDataSet(const QUuid& id, int32_t dataGroupNumber, ZData::IDataSetContainer* owner);
    // Before Open: no segments until Open makes one.
    explicit ZAggregateDataSet(ZData::IDataSetContainer* owner);
    ~ZAggregateDataSet() override;

    bool IsDataSet() const override { return mIsDataSet; }
    // Set by the creator.
    void SetIsDataSet(bool isDataSet) { mIsDataSet = isDataSet; }
    bool IsListed() const override;
    ZAggregateDataSet* AsAggregateDataSet() override { return this; }
    // The data set's attributes and the contained ids; rows are rebuilt when the element is read.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // Each answers a DataErrorCode, or kIdNotFound.
    uint32_t AddContainedDataSet(const QUuid& id);
    uint32_t AddAllTrials();
    bool ContainsDataSet(const QUuid& id) const { return mContainedIDs.contains(id); }
    void GetContainedDataSetIDs(QList<QUuid>& ids) const { ids = mContainedIDs; }
    // Takes the list as it is; the rows stay as they are.
    void SetContainedDataSetIDs(const QList<QUuid>& ids) { mContainedIDs = ids; }
    uint32_t RemoveContainedDataSet(const QUuid& id, bool keep);
    uint32_t RestoreContainedDataSet(const QUuid& id);
    uint32_t RemoveAllRows();
    uint32_t SetOneRowPerRun(bool oneRowPerRun);
    bool GetOneRowPerRun() const { return mOneRowPerRun; }
    // A hidden aggregate is left out of lists and is not saved.
    void SetHidden(bool hidden) { mHidden = hidden; }
    bool GetHidden() const { return mHidden; }
    // Brings the rows of one contained data set in line with the current runs of its trial.
    uint32_t ResyncContainedDataSet(const QUuid& id);

private:
    // Parallel columns of rows: the number, and the reference to it.
    struct Rows
    {
        std::vector<ZStoredValue> numbers;
        std::vector<ZStoredValue> references;

        void Add(int32_t number, uint32_t times = 1);
        Rows Slice(size_t first, size_t count) const;
        size_t Size() const { return numbers.size(); }
    };

    bool IsTrialParameter() const;
    bool IsRunParameter() const;
    // The info of a contained data set; null when the owner or the data set is gone.
    ZData::IDataInfo* FindContained(const QUuid& id) const;
    // The rows one contained data set takes up; one that is gone takes none.
    uint32_t RowCountOf(const QUuid& id) const;
    // The rows of the contained data sets in [first, last).
    uint32_t RowCountOf(int first, int last) const;
    // The rows a contained data set of trial g brings.
    Rows RowsOfTrial(int32_t g) const;
    // Appended when index is the end, else inserted.
    uint32_t PlaceRows(uint32_t index, const Rows& rows);
    // One undoable block.
    uint32_t DeleteRows(uint32_t first, uint32_t last);

    bool mIsDataSet = false;
    bool mHidden = false;
    bool mOneRowPerRun = true;
    // Sorted by the data-group number (trial number) of their data sets.
    QList<QUuid> mContainedIDs;
    // Removed with the request to keep them for restoring.
    QList<QUuid> mRemovedIDs;
};
