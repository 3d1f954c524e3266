#pragma once

#include "core/ids/ZDataToken.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"

#include <QUuid>
#include <QVector>

#include <cstdint>

namespace ZData {
class IDataBundle;
}

// Which part of one data set is selected: a closed range of values, a closed range of point indices,
// or everything. A value type, copied and compared by value and saved with the experiment.
class ZSelection : public ISavable
{
public:
    enum Type : int32_t
    {
        None = 0,
        ValueRange = 1,
        IndexRange = 2,
        All = 3
    };
    static constexpr uint32_t kUnsetIndex = 0xFFFFFFFFu;

    ZSelection() = default;
    ZSelection(const QUuid& id, const ZDataToken& token);
    // The active lock is never copied: a copy starts unlocked, an assigned-to selection keeps its own.
    ZSelection(const ZSelection& other);
    ZSelection& operator=(const ZSelection& other);
    ~ZSelection() override = default;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    void GetValueRange(ZStoredValue& begin, ZStoredValue& end) const;
    void GetOrderedValueRange(ZStoredValue& lower, ZStoredValue& upper) const;
    void GetIndexRange(uint32_t& begin, uint32_t& end) const;
    void GetOrderedIndexRange(uint32_t& lower, uint32_t& upper) const;
    bool IsEmpty() const;
    // Only a value range contains values; both bounds included, within 1e-9.
    bool ContainsValue(const ZStoredValue& value) const;

    // Same id and type, and for ranges the same ordered bounds (an index range and its resolved form
    // compare equal).
    bool operator==(const ZSelection& other) const;
    bool operator!=(const ZSelection& other) const { return !(*this == other); }

    // Unusable bounds change nothing.
    void SetValueRange(const ZStoredValue& begin, const ZStoredValue& end);
    // −1 leaves a bound unset.
    void SetIndexRange(int32_t begin, int32_t end);
    void SetAll();
    // The span of points a value range was found to cover; its bounds and type stay.
    void SetOrderedIndexRange(uint32_t lower, uint32_t upper)
    {
        mLowerIndex = lower;
        mUpperIndex = upper;
    }

    const QUuid& GetID() const { return mID; }
    void SetID(const QUuid& id) { mID = id; }
    const ZDataToken& GetDataToken() const { return mDataToken; }
    void SetDataToken(const ZDataToken& token) { mDataToken = token; }
    int32_t GetType() const { return mType; }
    bool IsActive() const { return mActive; }
    // No effect while the active lock is set.
    void SetActive(bool active);
    bool IsActiveLocked() const { return mActiveLock; }
    void SetActiveLock(bool locked) { mActiveLock = locked; }
    bool IsInternal() const { return mInternal; }
    void SetInternal(bool internal) { mInternal = internal; }
    bool IsExcluded() const { return mExcluded; }
    void SetExcluded(bool excluded) { mExcluded = excluded; }
    bool IsResolved() const { return mResolved; }
    void SetResolved(bool resolved) { mResolved = resolved; }
    const QUuid& GetParentID() const { return mParentID; }
    void SetParentID(const QUuid& id) { mParentID = id; }
    ZData::IDataBundle* GetOwner() const { return mOwner; }
    void SetOwner(ZData::IDataBundle* owner) { mOwner = owner; }

    // Index of the first selection with that id, or −1.
    static int FindByID(const QVector<ZSelection>& selections, const QUuid& id);
    // Index of the first selection of the same data source and data set, as the repository matches
    // tokens; −1 when there is none or no repository.
    static int FindByDataToken(const QVector<ZSelection>& selections, const ZDataToken& token);

private:
    void DeriveOrderedValues();
    void DeriveOrderedIndices();
    void CopyFrom(const ZSelection& other);

    QUuid mID;
    ZDataToken mDataToken;
    bool mActive = false;
    bool mInternal = false;
    bool mExcluded = false;
    bool mResolved = false;
    bool mActiveLock = false;
    QUuid mParentID;
    int32_t mType = None;
    ZStoredValue mBeginValue;
    ZStoredValue mEndValue;
    ZStoredValue mLowerValue;
    ZStoredValue mUpperValue;
    uint32_t mBeginIndex = kUnsetIndex;
    uint32_t mEndIndex = kUnsetIndex;
    uint32_t mLowerIndex = kUnsetIndex;
    uint32_t mUpperIndex = kUnsetIndex;
    ZData::IDataBundle* mOwner = nullptr; // the bundle that handed the selection out; not owned
};

// The answer of selection queries that have nothing to ask.
extern const ZSelection EmptySelection;
