/*
 * Connects one data set to the upstream end of an adapter chain. The constructor subscribes to the
 * data set's events, and the handlers pass them on to the base class's notification methods. Two
 * pointers to the same data set have different lifetimes: mDataSet serves the edits and ends with
 * any deletion notice, while mReadDataSet serves the read accesses and lasts until a deletion that
 * can't be undone. Most reads go through mReadAccess, which points into a map of accesses created
 * on demand, one per kind. When the needed pointer is null, a call answers with a fixed fallback
 * instead of reaching the data set.
 */
#include "data/adapters/ZDataSetAdapter.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataSetReadAccess.h"
#include "data/sets/ZDataSet.h"

namespace {

// The fallback result of reads and edits that return an error code. Counts fall back to 0, index
// searches to -1 and the data info to null.
constexpr uint32_t kNoConnection = DataErrorCode::NoDataConnection;

// Returns null for an unknown kind. SetReadAccessKind stores that null like any other result, so
// code that walks mReadAccesses has to expect null entries.
std::unique_ptr<ZDataSetReadAccess> MakeReadAccess(int32_t kind, ZDataSet* dataSet)
{
    switch (kind) {
    case ZDataSetReadAccess::kPlain:
        return std::make_unique<ZDataSetReadAccess>(dataSet);
    case ZDataSetReadAccess::kCompletedBuffer:
        return std::make_unique<ZCompletedBufferAccess>(dataSet);
    case ZDataSetReadAccess::kFullReplay:
        return std::make_unique<ZFullReplayDataAccess>(dataSet);
    default:
        return nullptr;
    }
}

} // namespace

ZDataSetAdapter::ZDataSetAdapter(ZDataSet* dataSet)
    : ZDataAdapter(0), mDataSet(dataSet), mReadDataSet(dataSet)
{
    // Without a data set there is nothing to subscribe to; mDataSet stays null, so every edit
    // answers kNoConnection.
    if (dataSet != nullptr) {
        dataSet->mDataSetChangedEvent.AddHandler(MakeDelegate(this, &ZDataSetAdapter::OnDataSetChanged));
        dataSet->mDataSetStartTimeChangedEvent.AddHandler(
            MakeDelegate(this, &ZDataSetAdapter::OnDataSetStartTimeChanged));
        dataSet->mDataSetFrameStartedEvent.AddHandler(
            MakeDelegate(this, &ZDataSetAdapter::OnDataSetScratchBegun));
        dataSet->mDataSetFrameCompletedEvent.AddHandler(
            MakeDelegate(this, &ZDataSetAdapter::OnDataSetScratchEnded));
        // This subscription outlives the others: UnsubscribeChanges leaves it in place so that,
        // after a deletion that can be undone, the adapter still hears of the final one.
        dataSet->mDataSetDeletedEvent.AddHandler(MakeDelegate(this, &ZDataSetAdapter::OnDataSetDeleted));
        // Clearing shares the handler for ordinary changes, so the chain sees a cleared data set
        // as a data change.
        dataSet->mDataSetClearedEvent.AddHandler(MakeDelegate(this, &ZDataSetAdapter::OnDataSetChanged));
    }
    // Runs after mReadDataSet is initialised, because the new access is built around that pointer.
    // It also runs for a null data set, so an access exists from the start.
    SetReadAccessKind(ZDataSetReadAccess::kPlain);
}

ZDataSetAdapter::~ZDataSetAdapter()
{
    // Null here if a deletion notice came earlier; OnDataSetDeleted has then already dropped these
    // subscriptions.
    if (mDataSet != nullptr) {
        UnsubscribeChanges(*mDataSet);
        mDataSet = nullptr;
    }
    // Checked separately from mDataSet, since after a deletion that can be undone only this
    // pointer is left, and with it the deletion handler. If that handler stayed registered, the
    // data set could later call into a destroyed adapter.
    if (mReadDataSet != nullptr) {
        mReadDataSet->mDataSetDeletedEvent.RemoveHandler(
            MakeDelegate(this, &ZDataSetAdapter::OnDataSetDeleted));
        mReadDataSet = nullptr;
    }
    // Points into the map, so it is reset before the map destroys the accesses.
    mReadAccess = nullptr;
    mReadAccesses.clear();
}

// Each removal must name the same object and method as the matching AddHandler in the constructor,
// so an event added there needs its counterpart here. The deletion event is left out on purpose:
// the destructor and ForgetDataSetObject remove it.
void ZDataSetAdapter::UnsubscribeChanges(ZDataSet& dataSet)
{
    dataSet.mDataSetChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataSetAdapter::OnDataSetChanged));
    dataSet.mDataSetStartTimeChangedEvent.RemoveHandler(
        MakeDelegate(this, &ZDataSetAdapter::OnDataSetStartTimeChanged));
    dataSet.mDataSetFrameStartedEvent.RemoveHandler(
        MakeDelegate(this, &ZDataSetAdapter::OnDataSetScratchBegun));
    dataSet.mDataSetFrameCompletedEvent.RemoveHandler(
        MakeDelegate(this, &ZDataSetAdapter::OnDataSetScratchEnded));
    dataSet.mDataSetClearedEvent.RemoveHandler(MakeDelegate(this, &ZDataSetAdapter::OnDataSetChanged));
}

void ZDataSetAdapter::ForgetDataSetObject()
{
    if (mReadDataSet != nullptr) {
        mReadDataSet->mDataSetDeletedEvent.RemoveHandler(
            MakeDelegate(this, &ZDataSetAdapter::OnDataSetDeleted));
    }
    // Cleared so that an access created later by SetReadAccessKind isn't built around the
    // destroyed data set.
    mReadDataSet = nullptr;
    // Covers every access made so far, not just the current one; otherwise switching back to an
    // earlier kind would bring back an access that still refers to the destroyed object.
    for (auto& entry : mReadAccesses) {
        // An entry is null when an unknown kind was once requested.
        if (entry.second != nullptr) {
            entry.second->ForgetDataSet();
        }
    }
}

void ZDataSetAdapter::SetReadAccessKind(int32_t kind)
{
    // Choosing the current kind again changes nothing. After an unknown kind mReadAccess is null,
    // so the next request goes on to the map lookup.
    if (mReadAccess != nullptr && mReadAccess->GetAccessKind() == kind) {
        return;
    }
    // Accesses are kept for reuse: switching from 0 to 1 and back to 0 returns the first object
    // again instead of building a third.
    auto it = mReadAccesses.find(kind);
    if (it == mReadAccesses.end()) {
        // Reads keep following a data set deleted as a run, so a new access reads it too.
        it = mReadAccesses.emplace(kind, MakeReadAccess(kind, mReadDataSet)).first;
    }
    // The map keeps ownership and this is a plain pointer to the object. Adding further kinds
    // doesn't move that object, so the pointer holds until the map is cleared. No event is raised
    // here.
    mReadAccess = it->second.get();
}

int32_t ZDataSetAdapter::GetReadAccessKind() const
{
    return mReadAccess != nullptr ? mReadAccess->GetAccessKind() : -1;
}

void ZDataSetAdapter::RemoveFromChain()
{
    // The downstream adapter drops its link first, while mDownstream can still reach it; then this
    // side forgets it. Without a downstream the call does nothing. The data set subscriptions and
    // the read access stay as they are.
    if (mDownstream != nullptr) {
        mDownstream->DisconnectUpstream();
        ForgetDownstream();
    }
}

void ZDataSetAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    // Starts from a fresh descriptor so that nothing from an earlier use of the caller's object
    // remains in the fields not set below.
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = GetAdapterType();
    descriptor.mRank = static_cast<int32_t>(mRank);
}

// ---- the data set's notices ----

void ZDataSetAdapter::OnDataSetChanged(ZDataSet& sender, ZData::ZDataChangedEventArgs& args)
{
    // The args object is passed on by reference, so the base works on the same object the data set
    // raised.
    OnDataChanged(sender, args);
}

void ZDataSetAdapter::OnDataSetStartTimeChanged(ZDataSet& sender, ZData::ZDataStartTimeChangedEventArgs& args)
{
    OnStartTimeChanged(sender, args);
}

void ZDataSetAdapter::OnDataSetScratchBegun(ZDataSet& sender)
{
    OnScratchBegun(sender);
}

void ZDataSetAdapter::OnDataSetScratchEnded(ZDataSet& sender)
{
    OnScratchEnded(sender);
}

// May run twice for one data set. A deletion that can be undone ends edits and change notices but
// leaves reads running; the later destruction then finds mDataSet already null and only ends the
// reads. If destruction comes first, a single call does both.
void ZDataSetAdapter::OnDataSetDeleted(ZDataSet& sender, ZData::ZDataSetDeletedEventArgs& args)
{
    // Skipped on the second notice, when the change handlers are already gone.
    if (mDataSet == &sender) {
        UnsubscribeChanges(sender);
        mDataSet = nullptr;
    }
    // A deletion that cannot be undone comes from the data set's destructor: reads must stop too.
    if (!args.mUndoable) {
        ForgetDataSetObject();
    }
}

// ---- reads ----

ZData::IDataInfo* ZDataSetAdapter::GetDataInfo()
{
    return mReadAccess != nullptr ? mReadAccess->GetDataInfo() : nullptr;
}

uint32_t ZDataSetAdapter::GetCount() const
{
    return mReadAccess != nullptr ? mReadAccess->GetCount() : 0;
}

uint32_t ZDataSetAdapter::GetRecordedCount() const
{
    return mReadAccess != nullptr ? mReadAccess->GetRecordedCount() : 0;
}

void ZDataSetAdapter::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    // Zeroed first so that both results are defined when there is no access.
    count = 0;
    recorded = 0;
    if (mReadAccess != nullptr) {
        mReadAccess->GetCounts(count, recorded);
    }
}

uint32_t ZDataSetAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    // The pattern of the reads below: the access fills out and its result code is returned
    // unchanged. Without an access the caller's arguments stay untouched, so the code has to be
    // checked before out is used.
    return mReadAccess != nullptr ? mReadAccess->GetText(index, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetValue(index, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetTexts(first, n, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetValues(first, n, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const
{
    return mReadAccess != nullptr ? mReadAccess->VisitValues(first, n, visit) : kNoConnection;
}

uint32_t ZDataSetAdapter::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{
    // Tests mDataSet rather than the read access, so it follows the life of the edits: after a
    // deletion that can be undone it answers kNoConnection while GetValues still reaches its
    // access. The chosen access kind has no influence here.
    return mDataSet != nullptr ? mDataSet->IsRangeEmpty(first, n, allEmpty) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetTextAtIndependent(x, index, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetValueAtIndependent(x, index, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetLastText(ZStoredString& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetLastText(out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetLastValue(ZStoredValue& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetLastValue(out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetLatestText(ZStoredString& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetLatestText(out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetLatestValue(ZStoredValue& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetLatestValue(out) : kNoConnection;
}

uint32_t ZDataSetAdapter::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    return mReadAccess != nullptr ? mReadAccess->EvaluateAt(input, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetIndependentValue(index, out) : kNoConnection;
}

uint32_t ZDataSetAdapter::GetIndependentValues(uint32_t first, uint32_t& n,
                                               std::vector<ZStoredValue>& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetIndependentValues(first, n, out) : kNoConnection;
}

int ZDataSetAdapter::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    // Returns an index rather than an error code, so -1 stands for the missing access;
    // kNoConnection would look like a valid position.
    return mReadAccess != nullptr ? mReadAccess->FindIndex(x, roundUp, mustExist) : -1;
}

int ZDataSetAdapter::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    return mReadAccess != nullptr ? mReadAccess->FindIndexOfIndependentValue(x) : -1;
}

uint32_t ZDataSetAdapter::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mReadAccess != nullptr ? mReadAccess->GetElapsedIndependentValue(index, out) : kNoConnection;
}

// ---- edits ----

uint32_t ZDataSetAdapter::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                               const ZStoredString& text)
{
    // The pattern of all the edits below: mDataSet is tested, not mReadDataSet, so a data set
    // deleted as a run takes no more changes although it can still be read. The data set's own
    // result code goes back unchanged, and this class raises no event itself; notices come back
    // through the subscribed handlers.
    return mDataSet != nullptr ? mDataSet->SetStringDataAtIndex(index, independent, text) : kNoConnection;
}

uint32_t ZDataSetAdapter::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                         const ZStoredValue& dependent)
{
    return mDataSet != nullptr ? mDataSet->SetDataAtIndex(index, independent, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::SetDataAtIndependentValue(const ZStoredValue& independent,
                                                    const ZStoredValue& dependent)
{
    return mDataSet != nullptr ? mDataSet->SetDataAtIndependentValue(independent, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::AppendStringValue(const ZStoredValue& independent, const ZStoredString& text)
{
    return mDataSet != nullptr ? mDataSet->AppendStringValue(independent, text) : kNoConnection;
}

uint32_t ZDataSetAdapter::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{
    return mDataSet != nullptr ? mDataSet->AppendValue(independent, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::AppendData(const std::vector<ZStoredValue>& independent,
                                     const std::vector<ZStoredValue>& dependent)
{
    return mDataSet != nullptr ? mDataSet->AppendData(independent, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                  const ZStoredString& text)
{
    return mDataSet != nullptr ? mDataSet->InsertStringDataAtIndex(index, independent, text) : kNoConnection;
}

uint32_t ZDataSetAdapter::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                            const ZStoredValue& dependent)
{
    return mDataSet != nullptr ? mDataSet->InsertDataAtIndex(index, independent, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                                 const std::vector<ZStoredValue>& dependent)
{
    return mDataSet != nullptr ? mDataSet->InsertDataBlockAtIndex(index, independent, dependent)
                               : kNoConnection;
}

uint32_t ZDataSetAdapter::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                  const ZStoredString& text)
{
    return mDataSet != nullptr ? mDataSet->ModifyStringDataAtIndex(index, independent, text) : kNoConnection;
}

uint32_t ZDataSetAdapter::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                            const ZStoredValue& dependent)
{
    return mDataSet != nullptr ? mDataSet->ModifyDataAtIndex(index, independent, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                                      const std::vector<ZStoredValue>& dependent)
{
    return mDataSet != nullptr ? mDataSet->ReplaceData(index, independent, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent)
{
    return mDataSet != nullptr ? mDataSet->ReplaceDependentData(index, dependent) : kNoConnection;
}

uint32_t ZDataSetAdapter::ClearDataAtIndex(uint32_t index)
{
    return mDataSet != nullptr ? mDataSet->ClearDataAtIndex(index) : kNoConnection;
}

uint32_t ZDataSetAdapter::ClearDataRangeAtIndex(uint32_t first, uint32_t last)
{
    return mDataSet != nullptr ? mDataSet->ClearDataRangeAtIndex(first, last) : kNoConnection;
}

uint32_t ZDataSetAdapter::ClearData()
{
    return mDataSet != nullptr ? mDataSet->ClearData() : kNoConnection;
}

uint32_t ZDataSetAdapter::DeleteDataAtIndex(uint32_t index)
{
    return mDataSet != nullptr ? mDataSet->DeleteDataAtIndex(index) : kNoConnection;
}

uint32_t ZDataSetAdapter::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable)
{
    // id is handed on by reference, and RecoverDeletedDataBlock takes such an id. When there is no
    // data set it keeps the caller's value, so it means nothing unless the result is checked.
    return mDataSet != nullptr ? mDataSet->DeleteData(id, first, last, undoable) : kNoConnection;
}

uint32_t ZDataSetAdapter::RecoverDeletedDataBlock(const QUuid& id)
{
    // Needs mDataSet like any other edit, so blocks can't be recovered through this adapter once
    // it has been told of the data set's deletion; mDataSet is never set again.
    return mDataSet != nullptr ? mDataSet->RecoverDeletedDataBlock(id) : kNoConnection;
}

uint32_t ZDataSetAdapter::ExcludeData(QUuid& id, uint32_t first, uint32_t last)
{
    // Like DeleteData, passes id by reference and leaves it untouched when unconnected.
    return mDataSet != nullptr ? mDataSet->ExcludeData(id, first, last) : kNoConnection;
}

uint32_t ZDataSetAdapter::IncludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return mDataSet != nullptr ? mDataSet->IncludeData(id, first, last) : kNoConnection;
}

uint32_t ZDataSetAdapter::RecoverExcludedData(const QUuid& id)
{
    return mDataSet != nullptr ? mDataSet->RecoverExcludedData(id) : kNoConnection;
}
