#pragma once

#include "core/events/ZEvent.h"
#include "core/ids/ZDataToken.h"
#include "core/xml/ISavable.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/analysis/ZSelection.h"

#include <QMutex>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

class ZSelectionThread;

// The data set that a set's selections belong to.
class ZSelectionSetKey : public ISavable
{
public:
    ZSelectionSetKey() = default;
    explicit ZSelectionSetKey(const ZDataToken& token) : mToken(token) {}
    // Nothing stores sets: both write and read nothing.
    bool Save(QDomElement&) override { return true; }
    bool Open(const QDomElement&) override { return true; }

    ZDataToken mToken;
};

// One user selection of one bundle input's data set, with the index ranges the selection thread
// derived from it (internal selections). The set's mutex guards its selections; events are raised
// after it is released, on the thread that changed the set.
class ZSelectionSet : public ISavable
{
public:
    explicit ZSelectionSet(const ZDataToken& token);
    // Removes every selection one after the other (raising the removed event), then stops, joins and
    // deletes the thread.
    ~ZSelectionSet() override;
    ZSelectionSet(const ZSelectionSet&) = delete;
    ZSelectionSet& operator=(const ZSelectionSet&) = delete;

    bool Save(QDomElement&) override { return true; }
    bool Open(const QDomElement&) override { return true; }

    const ZSelectionSetKey& GetKey() const { return mKey; }

    // Appends unless the id is present; the added event goes out for a user selection either way.
    bool AddSelection(const ZSelection& selection, bool raise);
    // Appends each whose id is not present yet, in order, without events: what AddSelection without
    // events does one selection at a time, under one hold of the mutex and without a walk per selection.
    void AddSelections(const QVector<ZSelection>& selections);
    // Also removes the internal selections derived from it.
    void RemoveSelection(const QUuid& id);
    void UpdateSelection(const ZSelection& selection, bool force, bool raise,
                         const ZSelectionSummary& summary);
    // Removes every selection without an event; the last user selection is kept apart.
    void ClearSelections();

    ZSelection GetSelection(const QUuid& id) const;
    QVector<ZSelection> GetSelections() const;
    QVector<ZSelection> GetUserSelections() const;
    uint32_t CountUserSelections() const;
    bool HasActiveSelection() const;
    bool HasEqualValueSelection(const ZSelection& selection) const;
    bool IsIndexInIndexSelection(uint32_t index) const;
    // Index ranges test the index, All selections the value; value ranges act only through the index
    // ranges derived from them. Unusable or excluded values are never selected.
    bool IsPointSelected(uint32_t index, const ZStoredValue& value) const;
    bool ContainsIndexRange(uint32_t begin, uint32_t end) const;
    // Sets the selected bit of each covered value of the block, clears it of the others unless addOnly.
    void MarkSelectedValues(uint32_t start, std::vector<ZStoredValue>& values, bool addOnly) const;
    void RaiseActivationChanged(const ZSelection& selection, const ZSelection& other);

    // The thread that derives index ranges from this set's value range; made on first request.
    ZSelectionThread* GetThread() const;
    ZSelectionThread& GetOrCreateThread();
    // True when there is no thread, else whether it ended.
    bool StopThread();

    ZEvent<ZSelectionSet&, ZData::ZSelectionEventArgs&> mSelectionAddedEvent;
    ZEvent<ZSelectionSet&, ZData::ZSelectionUpdatedEventArgs&> mSelectionUpdatedEvent;
    ZEvent<ZSelectionSet&, ZData::ZSelectionEventArgs&> mSelectionActivationChangedEvent;
    ZEvent<ZSelectionSet&, ZData::ZSelectionEventArgs&> mSelectionRemovedEvent;

    // The selected attribute bit, and the excluded one that keeps a value from being selected.
    static constexpr uint32_t kSelectedBit = 0x10000u;
    static constexpr uint32_t kExcludedBit = 0x20000u;
    // Usable for selection tests: a real number, not excluded.
    static bool IsSelectable(const ZStoredValue& value);

private:
    ZSelectionSetKey mKey;
    mutable QMutex mMutex;
    QVector<ZSelection> mSelections;           // insertion order, ids unique; guarded by mMutex
    ZSelection mLastUserSelection;             // guarded by mMutex
    std::unique_ptr<ZSelectionThread> mThread; // guarded by mMutex for the pointer itself
};
