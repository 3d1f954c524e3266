#pragma once

#include "data/api/ExclusionRecoveryRecord.h"
#include "data/api/IDataStorage.h"

#include <QUuid>

#include <cstdint>
#include <memory>
#include <vector>

// What an undoable deletion kept of one series: the deleted values (kind 0 value cache, kind 7 text
// cache), a clone of the whole interval storage (kind 1), or the count of an index series (kind 4).
// Kind -1 keeps nothing.
struct DeletedStorageRecord
{
    int mKind = -1;
    std::unique_ptr<IDataStorage> mStorage;
    uint32_t mCount = 0;
};

class TransactionPayload
{
public:
    virtual ~TransactionPayload() = default;
};

// A deleted block: where it was and what was kept of each series.
class DeletionTransaction : public TransactionPayload
{
public:
    uint32_t mRestoreIndex = 0;
    uint32_t mRestoreCount = 0;
    std::unique_ptr<DeletedStorageRecord> mIndependent;
    std::unique_ptr<DeletedStorageRecord> mDependent;
};

// The runs whose exclusion mark an exclusion or inclusion changed, in data-set indexes.
class ExclusionTransaction : public TransactionPayload
{
public:
    std::vector<ExclusionRecoveryRecord> mEntries;
};

// The data offset an offset edit set, on the dependent or the independent series.
class OffsetTransaction : public TransactionPayload
{
public:
    bool mDependent = true;
    double mOffset = 0.0;
};

// One undoable edit of a data set.
class TransactionRecord
{
public:
    enum Type
    {
        Deletion = 0,
        Exclusion = 1,
        Offset = 2
    };

    TransactionRecord(int type, const QUuid& id, std::unique_ptr<TransactionPayload> payload)
        : mType(type), mID(id), mPayload(std::move(payload))
    {
    }

    DeletionTransaction* AsDeletion() const
    {
        return mType == Deletion ? static_cast<DeletionTransaction*>(mPayload.get()) : nullptr;
    }
    ExclusionTransaction* AsExclusion() const
    {
        return mType == Exclusion ? static_cast<ExclusionTransaction*>(mPayload.get()) : nullptr;
    }
    OffsetTransaction* AsOffset() const
    {
        return mType == Offset ? static_cast<OffsetTransaction*>(mPayload.get()) : nullptr;
    }

    int mType;
    QUuid mID;
    std::unique_ptr<TransactionPayload> mPayload;
};

using TransactionRecordList = std::vector<std::unique_ptr<TransactionRecord>>;

// Holds a calculated data set's records while its values are computed again.
class TransactionCarrier
{
public:
    ~TransactionCarrier();
    // The count the recomputed data set must reach before the records can be applied again.
    uint32_t GetRequiredCount();

    uint32_t mRequiredCount = 0;
    TransactionRecordList mRecords;
};
