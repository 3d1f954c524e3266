/*
 * Implements the pass-through link of a doubly linked adapter chain. A read goes to mUpstream and
 * an edit to mUpstreamEdit, link by link, until an override answers or the chain ends, where the
 * result is a no-connection code, a zero count, -1 or null. Events run the other way: a link
 * subscribes to its upstream and raises the same events as its own. SetUpstreamAdapter and
 * DisconnectUpstream keep the two upstream pointers and the subscriptions in step, so links should
 * be changed through them. Rank order is settled when an adapter is added, and later calls do not
 * check it again.
 */
#include "data/adapters/ZDataAdapter.h"

#include "core/ids/SharedEnums.h"

#include <QDebug>
#include <QDomElement>

namespace {

constexpr uint32_t kNoConnection = DataErrorCode::NoDataConnection;
const QString kRankAttribute = QStringLiteral("DataAdapterRank");

} // namespace

ZDataAdapter::ZDataAdapter(uint32_t rank) : mRank(rank) {}

// The neighbours' pointers to this adapter are not touched, so RemoveFromChain has to run before
// deletion. The virtual call below resolves to this class's DisconnectUpstream, because the
// derived part is already gone.
ZDataAdapter::~ZDataAdapter()
{
    mDownstream = nullptr;
    DisconnectUpstream();
}

// ---- chain ----

void ZDataAdapter::AddUpstreamAdapter(ZDataAdapter* adapter)
{
    if (adapter == nullptr) {
        return;
    }
    // The test is strict, so an equal rank is refused, and with it an attempt to add the adapter
    // to itself.
    if (!(adapter->mRank < mRank)) {
        qDebug().noquote() << QStringLiteral(
                                  "ERROR: ZDataAdapter::AddUpstreamAdapter: my pri = %1d, added pri = %2d")
                                  .arg(mRank)
                                  .arg(adapter->mRank);
        return;
    }
    if (mUpstream == nullptr) {
        SetUpstreamAdapter(adapter);
        return;
    }
    // Saved first because SetUpstreamAdapter below overwrites mUpstream.
    ZDataAdapter* upstream = mUpstream;
    // With this link at 50 and its upstream at 20, adding 10 is handed on to the 20, while adding
    // 30 falls through and is placed between them. An adapter equal to the upstream's rank also
    // goes between, on the downstream side.
    if (adapter->mRank < upstream->mRank) {
        upstream->AddUpstreamAdapter(adapter);
        return;
    }
    // The order matters: the first call leaves the old upstream's mDownstream still naming this
    // link, and the second one redirects it to the new adapter.
    SetUpstreamAdapter(adapter);
    adapter->SetUpstreamAdapter(upstream);
}

void ZDataAdapter::AddDownstreamAdapter(ZDataAdapter* adapter)
{
    if (adapter == nullptr) {
        return;
    }
    // Ranks are not compared at the tail. The recursion below has already established the order,
    // but a direct call on the last link relies on the caller to pass a suitable rank.
    if (mDownstream == nullptr) {
        adapter->SetUpstreamAdapter(this);
        return;
    }
    // With this link at 10 and the next at 50, adding 30 makes the 50 insert it between them, and
    // adding 5 goes on up past this link. Adding 50 or 70 walks further down, so an equal rank
    // lands after the existing one.
    if (adapter->mRank < mDownstream->mRank) {
        mDownstream->AddUpstreamAdapter(adapter);
    } else {
        mDownstream->AddDownstreamAdapter(adapter);
    }
}

// The plain joining step: it takes the adapter as given and does not compare ranks, which is the
// work of the Add methods.
void ZDataAdapter::SetUpstreamAdapter(ZDataAdapter* upstream)
{
    // The old subscriptions go first, or this link would hear two upstreams. It also means that
    // setting the same upstream again does not subscribe twice.
    if (mUpstream != nullptr) {
        DisconnectUpstream();
    }
    mUpstream = upstream;
    // The conversion to the edit interface also turns a null adapter into a null edit pointer, so
    // reads and edits lose their connection together.
    mUpstreamEdit = upstream;
    if (upstream == nullptr) {
        return;
    }
    // These subscriptions must match the removals in DisconnectUpstream; a handler missing there
    // would still be called after the link is cut.
    upstream->mDataChangedEvent.AddHandler(MakeDelegate(this, &ZDataAdapter::OnDataChanged));
    upstream->mStartTimeChangedEvent.AddHandler(MakeDelegate(this, &ZDataAdapter::OnStartTimeChanged));
    upstream->mFrameStartedEvent.AddHandler(MakeDelegate(this, &ZDataAdapter::OnScratchBegun));
    upstream->mFrameCompletedEvent.AddHandler(MakeDelegate(this, &ZDataAdapter::OnScratchEnded));
    upstream->mStatsChangedEvent.AddHandler(MakeDelegate(this, &ZDataAdapter::OnDataStats));
    // An upstream has one downstream link, so this replaces any earlier one without telling it.
    upstream->mDownstream = this;
}

// The former upstream's mDownstream is left alone, because the callers differ in what it should
// name next. Calling this without an upstream merely sets null pointers to null again.
void ZDataAdapter::DisconnectUpstream()
{
    if (mUpstream != nullptr) {
        mUpstream->mDataChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataAdapter::OnDataChanged));
        mUpstream->mStartTimeChangedEvent.RemoveHandler(
            MakeDelegate(this, &ZDataAdapter::OnStartTimeChanged));
        mUpstream->mFrameStartedEvent.RemoveHandler(MakeDelegate(this, &ZDataAdapter::OnScratchBegun));
        mUpstream->mFrameCompletedEvent.RemoveHandler(MakeDelegate(this, &ZDataAdapter::OnScratchEnded));
        mUpstream->mStatsChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataAdapter::OnDataStats));
    }
    mUpstream = nullptr;
    mUpstreamEdit = nullptr;
}

void ZDataAdapter::RemoveFromChain()
{
    // Kept in a local for the relinking below. For a chain A, this, C, the call on C drops its
    // subscriptions here, subscribes it to A and makes A's mDownstream name C. If there is no A, C
    // ends up without an upstream.
    ZDataAdapter* upstream = mUpstream;
    if (mDownstream != nullptr) {
        mDownstream->SetUpstreamAdapter(upstream);
    } else if (upstream != nullptr && upstream->mDownstream == this) {
        // Nothing reads from the upstream any more: its link must not name an adapter that may go.
        upstream->mDownstream = nullptr;
    }
    mDownstream = nullptr;
    // Comes after the relinking and removes this link's own handlers from the upstream, whose
    // mDownstream already names the new neighbour or null.
    DisconnectUpstream();
}

ZDataAdapter* ZDataAdapter::FindAdapterByType(int32_t type, bool upstream)
{
    // The search starts with this link itself, and reaching the end without a match gives null, so
    // callers must test the result.
    for (ZDataAdapter* adapter = this; adapter != nullptr;
         adapter = upstream ? adapter->mUpstream : adapter->mDownstream) {
        if (adapter->GetAdapterType() == type) {
            return adapter;
        }
    }
    return nullptr;
}

ZDataAdapter* ZDataAdapter::FindChainEnd(bool upstream)
{
    ZDataAdapter* adapter = this;
    // next runs one link ahead, so adapter is not null when the loop stops.
    for (ZDataAdapter* next = upstream ? mUpstream : mDownstream; next != nullptr;
         next = upstream ? next->mUpstream : next->mDownstream) {
        adapter = next;
    }
    return adapter;
}

// A request on a linked adapter is silently ignored: ranks are compared on insertion, so changing
// one afterwards would break the chain's order.
void ZDataAdapter::SetRank(uint32_t rank)
{
    if (mUpstream == nullptr && mDownstream == nullptr) {
        mRank = rank;
    }
}

void ZDataAdapter::TearDownChainAbove(ZDataAdapter& owner)
{
    // Works from the data end down to the owner. If the owner has no upstream, FindChainEnd
    // returns the owner and the loop does not run.
    ZDataAdapter* adapter = owner.FindChainEnd(true);
    while (adapter != nullptr && adapter != &owner) {
        // Read before RemoveFromChain, which clears mDownstream, and before the adapter may be
        // deleted.
        ZDataAdapter* next = adapter->mDownstream;
        adapter->RemoveFromChain();
        // Adapters that are not chain-owned stay alive, unlinked, and remain their holder's to
        // delete.
        if (adapter->IsChainOwned()) {
            delete adapter;
        }
        adapter = next;
    }
}

// ---- events ----

void ZDataAdapter::OnDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args)
{
    // The sender becomes this link, so a listener sees the adapter it reads from and not the one
    // where the change began.
    if (mDataChangedEvent.HasHandlers()) {
        mDataChangedEvent.Raise(*this, args);
    }
}

void ZDataAdapter::OnStartTimeChanged(ZData::IDataRead&, ZData::ZDataStartTimeChangedEventArgs& args)
{
    if (mStartTimeChangedEvent.HasHandlers()) {
        mStartTimeChangedEvent.Raise(*this, args);
    }
}

// Subscribed to the upstream's mFrameStartedEvent and raises the same event here; OnScratchEnded
// does this for mFrameCompletedEvent.
void ZDataAdapter::OnScratchBegun(ZData::IDataRead&)
{
    if (mFrameStartedEvent.HasHandlers()) {
        mFrameStartedEvent.Raise(*this);
    }
}

void ZDataAdapter::OnScratchEnded(ZData::IDataRead&)
{
    if (mFrameCompletedEvent.HasHandlers()) {
        mFrameCompletedEvent.Raise(*this);
    }
}

void ZDataAdapter::OnDataStats(ZData::IDataRead&, ZData::ZDataStatsEventArgs& args)
{
    if (mStatsChangedEvent.HasHandlers()) {
        mStatsChangedEvent.Raise(*this, args);
    }
}

// ---- persistence ----

bool ZDataAdapter::Save(QDomElement& element)
{
    element.setAttribute(kRankAttribute, QString::number(mRank));
    return true;
}

bool ZDataAdapter::Open(const QDomElement& element)
{
    // A missing or non-numeric attribute gives rank 0 and still counts as success. Unlike SetRank,
    // this does not test whether the adapter is linked, so load the rank before placing the
    // adapter in a chain.
    bool ok = false;
    const int rank = element.attribute(kRankAttribute).toInt(&ok);
    mRank = ok ? static_cast<uint32_t>(rank) : 0;
    return true;
}

// ---- reads ----

ZData::IDataInfo* ZDataAdapter::GetDataInfo()
{
    return mUpstream != nullptr ? mUpstream->GetDataInfo() : nullptr;
}

// A count of 0 can mean an empty run or a chain without a data end; the value reads tell these
// apart by their result code.
uint32_t ZDataAdapter::GetCount() const
{
    return mUpstream != nullptr ? mUpstream->GetCount() : 0;
}

uint32_t ZDataAdapter::GetRecordedCount() const
{
    return mUpstream != nullptr ? mUpstream->GetRecordedCount() : 0;
}

void ZDataAdapter::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    // Zeroed first so that both outputs are defined when there is no upstream to fill them.
    count = 0;
    recorded = 0;
    if (mUpstream != nullptr) {
        mUpstream->GetCounts(count, recorded);
    }
}

// Without an upstream the answer is -1, the same as for a value that is not found.
int ZDataAdapter::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    return mUpstream != nullptr ? mUpstream->FindIndex(x, roundUp, mustExist) : -1;
}

int ZDataAdapter::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    return mUpstream != nullptr ? mUpstream->FindIndexOfIndependentValue(x) : -1;
}

// Nothing is reported back: without an upstream the value simply stays as it was.
void ZDataAdapter::TransformValue(ZStoredValue& value) const
{
    if (mUpstream != nullptr) {
        mUpstream->TransformValue(value);
    }
}

// The call is virtual, so the nearest upstream link that overrides it answers. On kNoConnection
// out is not written.
uint32_t ZDataAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    return mUpstream != nullptr ? mUpstream->GetText(index, out) : kNoConnection;
}

uint32_t ZDataAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->GetValue(index, out) : kNoConnection;
}

// n is handed on by reference and keeps the caller's number on kNoConnection, so check the result
// before using it.
uint32_t ZDataAdapter::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    return mUpstream != nullptr ? mUpstream->GetTexts(first, n, out) : kNoConnection;
}

uint32_t ZDataAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return mUpstream != nullptr ? mUpstream->GetValues(first, n, out) : kNoConnection;
}

// allEmpty is not set when there is no upstream, so its value means nothing without a successful
// result.
uint32_t ZDataAdapter::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{
    return mUpstream != nullptr ? mUpstream->IsRangeEmpty(first, n, allEmpty) : kNoConnection;
}

uint32_t ZDataAdapter::GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const
{
    return mUpstream != nullptr ? mUpstream->GetTextAtIndependent(x, index, out) : kNoConnection;
}

uint32_t ZDataAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->GetValueAtIndependent(x, index, out) : kNoConnection;
}

uint32_t ZDataAdapter::GetLastText(ZStoredString& out) const
{
    return mUpstream != nullptr ? mUpstream->GetLastText(out) : kNoConnection;
}

uint32_t ZDataAdapter::GetLastValue(ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->GetLastValue(out) : kNoConnection;
}

uint32_t ZDataAdapter::GetLatestText(ZStoredString& out) const
{
    return mUpstream != nullptr ? mUpstream->GetLatestText(out) : kNoConnection;
}

// Forwarded separately from GetLastValue. An end link that overrides just that one, as
// ZConstantDataAdapter does, leaves this call to end in kNoConnection.
uint32_t ZDataAdapter::GetLatestValue(ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->GetLatestValue(out) : kNoConnection;
}

uint32_t ZDataAdapter::GetLiveValue(ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->GetLiveValue(out) : kNoConnection;
}

uint32_t ZDataAdapter::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->EvaluateAt(input, out) : kNoConnection;
}

uint32_t ZDataAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->GetIndependentValue(index, out) : kNoConnection;
}

uint32_t ZDataAdapter::GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return mUpstream != nullptr ? mUpstream->GetIndependentValues(first, n, out) : kNoConnection;
}

uint32_t ZDataAdapter::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mUpstream != nullptr ? mUpstream->GetElapsedIndependentValue(index, out) : kNoConnection;
}

// The edits go through mUpstreamEdit, which names the same object as mUpstream, so they reach the
// link that the reads come from.
uint32_t ZDataAdapter::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                            const ZStoredString& text)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->SetStringDataAtIndex(index, independent, text)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                      const ZStoredValue& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->SetDataAtIndex(index, independent, dependent)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::SetDataAtIndependentValue(const ZStoredValue& independent,
                                                 const ZStoredValue& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->SetDataAtIndependentValue(independent, dependent)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::AppendStringValue(const ZStoredValue& independent, const ZStoredString& text)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->AppendStringValue(independent, text) : kNoConnection;
}

uint32_t ZDataAdapter::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->AppendValue(independent, dependent) : kNoConnection;
}

// The two vectors are passed on without comparing their lengths; that is left to the link that
// carries out the edit.
uint32_t ZDataAdapter::AppendData(const std::vector<ZStoredValue>& independent,
                                  const std::vector<ZStoredValue>& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->AppendData(independent, dependent) : kNoConnection;
}

uint32_t ZDataAdapter::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                               const ZStoredString& text)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->InsertStringDataAtIndex(index, independent, text)
                                    : kNoConnection;
}

// The index is passed on unchanged. A link that renumbers points in its reads must override the
// indexed edits too, or the same index would name different points.
uint32_t ZDataAdapter::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                         const ZStoredValue& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->InsertDataAtIndex(index, independent, dependent)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                              const std::vector<ZStoredValue>& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->InsertDataBlockAtIndex(index, independent, dependent)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                               const ZStoredString& text)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ModifyStringDataAtIndex(index, independent, text)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                         const ZStoredValue& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ModifyDataAtIndex(index, independent, dependent)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                                   const std::vector<ZStoredValue>& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ReplaceData(index, independent, dependent)
                                    : kNoConnection;
}

uint32_t ZDataAdapter::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ReplaceDependentData(index, dependent) : kNoConnection;
}

uint32_t ZDataAdapter::ClearDataAtIndex(uint32_t index)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ClearDataAtIndex(index) : kNoConnection;
}

// The bounds are not checked or put in order here; the answering link receives them as given.
uint32_t ZDataAdapter::ClearDataRangeAtIndex(uint32_t first, uint32_t last)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ClearDataRangeAtIndex(first, last) : kNoConnection;
}

uint32_t ZDataAdapter::ClearData()
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ClearData() : kNoConnection;
}

uint32_t ZDataAdapter::DeleteDataAtIndex(uint32_t index)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->DeleteDataAtIndex(index) : kNoConnection;
}

// id is a non-const reference, so the answering link can write it. On kNoConnection it keeps the
// caller's value.
uint32_t ZDataAdapter::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->DeleteData(id, first, last, undoable) : kNoConnection;
}

uint32_t ZDataAdapter::RecoverDeletedDataBlock(const QUuid& id)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->RecoverDeletedDataBlock(id) : kNoConnection;
}

uint32_t ZDataAdapter::ExcludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->ExcludeData(id, first, last) : kNoConnection;
}

uint32_t ZDataAdapter::IncludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->IncludeData(id, first, last) : kNoConnection;
}

// Links that only forward keep no record of ids, so recovery depends on the link that handled the
// exclusion still being upstream.
uint32_t ZDataAdapter::RecoverExcludedData(const QUuid& id)
{
    return mUpstreamEdit != nullptr ? mUpstreamEdit->RecoverExcludedData(id) : kNoConnection;
}
