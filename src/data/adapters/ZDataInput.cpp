/*
 * Connects one input of an owner to a data source and serves its values and texts in the input's
 * own unit. SetDataSource joins the source's events, then ConnectDataSet either puts the
 * measurement's data-set adapter at the upstream end of the adapter chain or lets the input read
 * the data set directly. Most reads try the front cache, then a single value, then Reader(), and
 * convert what comes from the last two. Changes heard from source, data set and chain go on to the
 * owner, which may be null. Methods that hold mLock call others that take it again, so the lock
 * has to allow recursion.
 */
#include "data/adapters/ZDataInput.h"

#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "data/adapters/IInputOwner.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/analysis/ZDataStats.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/IRepository.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/adapters/ZConstantDataAdapter.h"
#include "data/sources/ZSingleValueDataSource.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZReferenceCache.h"

#include <algorithm>
#include <iterator>

namespace {

// Also the starting code of ReadOne, so a read that finds neither a single value nor a reader
// reports it.
constexpr uint32_t kNoConnection = DataErrorCode::NoDataConnection;
// A formula with this property bit gives a value at every index of its run.
constexpr int kNeverEmptyExpressionFlag = 0x800000;

bool IsVideoSource(int32_t type)
{
    return type == 200 || type == 201;
}

} // namespace

ZDataInput::ZDataInput(IInputOwner* owner, int32_t index) : ZDataAdapter(kRank), mOwner(owner), mIndex(index)
{
}

ZDataInput::~ZDataInput()
{
    // The owner is often being destroyed itself: what the teardown changes is told to nobody.
    mOwner = nullptr;
    DeleteDataStats();
    // Both accuracy inputs are owned here. They are deleted and nulled before DisconnectSource
    // runs, because it walks the two pointers.
    delete mMaxAccuracyInput;
    mMaxAccuracyInput = nullptr;
    delete mMinAccuracyInput;
    mMinAccuracyInput = nullptr;
    // A reader on another thread finishes before the input goes.
    QWriteLocker lock(&mLock);
    ReleaseDataSet();
    DisconnectSource(false);
    Unsubscribe();
    mCurrentSourceIndex = -1;
}

// ---- connection ----

void ZDataInput::SetDataSource(ZData::IDataSource* source, const QUuid& dataSetId, bool keepChain)
{
    // A refused source leaves the input connected to whatever it had before.
    if (source != nullptr && IsVideoSource(source->GetDataSourceType())) {
        return;
    }
    // Taken before ConnectSource overwrites the source and id: UpdateAssociations needs the old
    // token to find the association it removes or replaces.
    const ZDataToken oldToken = GetDataToken();
    const ZData::IDataSource* oldSource = mSource;
    const QUuid oldDataSet = mDataSetId;
    ConnectSource(source, dataSetId, keepChain);
    // Outside the lock: the owner's independent measurements rebuild their merged data sets.
    UpdateAssociations(oldToken, oldSource != mSource, oldDataSet != mDataSetId);
}

// Keeps the owner's independent measurements in step with this input. A change of source removes
// the old association and adds a new one; a change of data set within the same source just
// exchanges the data-set id of the existing association.
void ZDataInput::UpdateAssociations(const ZDataToken& oldToken, bool sourceChanged, bool dataSetChanged)
{
    if (mOwner == nullptr || (!sourceChanged && !dataSetChanged)) {
        return;
    }
    std::vector<ZData::IIndependentMeasurement*> independents;
    mOwner->GetIndependentMeasurements(independents);
    for (ZData::IIndependentMeasurement* independent : independents) {
        if (independent == nullptr) {
            continue;
        }
        // False when the input reads this very independent measurement, which must not be
        // associated with itself, and when the source is no measurement. An old association is
        // removed in either case.
        const bool other = mMeasurement != nullptr && mMeasurement != independent;
        if (sourceChanged) {
            if (!oldToken.GetDataSourceID().isNull()) {
                independent->RemoveAssociation(oldToken);
            }
            if (other) {
                // Without a connected data set the source's own token is used. mSource cannot be
                // null here, since mMeasurement is a cast of it.
                independent->AssociateDataSet(mDataSet != nullptr ? mDataSet->GetDataToken()
                                                                  : mSource->GetDataToken());
            }
        } else if (other) {
            independent->ReplaceAssociationDataSet(oldToken,
                                                   mDataSet != nullptr ? mDataSet->GetDataSetID() : QUuid());
        }
    }
}

// Exchanges the source, the data set or both under one write lock, so a reader on another thread
// never sees a half-made connection. With keepChain the adapters in the middle stay:
// ReleaseDataSet still takes off the data-set or constant end, but DisconnectSource skips the
// teardown.
void ZDataInput::ConnectSource(ZData::IDataSource* source, const QUuid& dataSetId, bool keepChain)
{
    QWriteLocker lock(&mLock);
    const bool sameSource = source == mSource;
    // The same source and id go on past this test when no data is connected, so calling again
    // retries a connection that found nothing earlier.
    if (sameSource && source != nullptr && dataSetId == mDataSetId &&
        (mDataSet != nullptr || ChainEndsInData())) {
        return; // the followed data set: nothing changes
    }
    const QUuid oldDataSet = mDataSetId;
    if (!sameSource) {
        if (mSource != nullptr) {
            ReleaseDataSet();
            DisconnectSource(keepChain);
        }
        mSource = source;
        // These casts decide which events are joined below and which route the reads take. Each
        // gives null when the source is null or lacks the interface.
        mMeasurement = dynamic_cast<ZData::IDataMeasurement*>(source);
        mSingleValue = dynamic_cast<ZData::ISingleValueDataSource*>(source);
        mUserEntered = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(source);
        mFollowSourceFormatter = true;
    } else {
        ReleaseDataSet();
    }
    // A single-value source has no data set to choose, so an id passed with it is dropped.
    mDataSetId = source != nullptr && mSingleValue == nullptr ? dataSetId : QUuid();
    if (mSource == nullptr) {
        return;
    }
    if (!sameSource) {
        // Read before the converter is replaced on the next line, or the unit chosen earlier would
        // be lost.
        const UnitType shown = mConverter.GetConverterUnit();
        mConverter = ZUnitConverter();
        mConverter.SetBaseUnit(mSource->GetBaseUnit());
        // A unit chosen before stays when it converts; else values are read as the source shows them.
        if (shown == UnitCode::None || mConverter.SetConverterUnit(shown) != ZUnitConverter::Done) {
            mConverter.SetConverterUnit(mSource->GetUnit());
        }
        mSource->DataSourceTypeChanging.AddHandler(MakeDelegate(this, &ZDataInput::OnSourceTypeChanging));
        mSource->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZDataInput::OnSourceDeleted));
        mSource->BaseUnitChanged.AddHandler(MakeDelegate(this, &ZDataInput::OnBaseUnitChanged));
        mSource->UnitChanged.AddHandler(MakeDelegate(this, &ZDataInput::OnDisplayUnitChanged));
        mSource->NumberFormatterChanged.AddHandler(
            MakeDelegate(this, &ZDataInput::OnSourceNumberFormatterChanged));
        if (mMeasurement != nullptr) {
            mSource->ErrorChanged.AddHandler(MakeDelegate(this, &ZDataInput::OnSourceErrorChanged));
            mMeasurement->DataSetDeleted.AddHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetDeleted));
            mMeasurement->DataSetAdded.AddHandler(MakeDelegate(this, &ZDataInput::OnMeasurementDataSetAdded));
            mMeasurement->DataSetUndeleted.AddHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetUndeleted));
            mMeasurement->IndependentVariableTypeChanged.AddHandler(
                MakeDelegate(this, &ZDataInput::OnIndependentVariableTypeChanged));
            if (mUserEntered != nullptr) {
                mUserEntered->DataTypeChanged.AddHandler(MakeDelegate(this, &ZDataInput::OnDataTypeChanged));
            }
        } else if (mSingleValue != nullptr) {
            mSingleValue->SingleValueChanged.AddHandler(
                MakeDelegate(this, &ZDataInput::OnSingleValueChanged));
            // The chain's upstream end is the source's constant adapter; the input's own reads still
            // give the one value at every index, as its bundles and calculations expect.
            auto* constant = dynamic_cast<ZSingleValueDataSource*>(mSource);
            // FindChainEnd returns the input itself when nothing is upstream. A chain kept through
            // keepChain therefore gets no constant adapter here.
            if (constant != nullptr && FindChainEnd(true) == this) {
                AddUpstreamAdapter(constant->CreateConstantAdapter());
            }
        }
        // With keepChain the present formatter stays for now. mFollowSourceFormatter was set
        // above, so the next formatter change of the source replaces it.
        if (!keepChain) {
            RefreshNumberFormatter();
        }
    }
    if (mMeasurement != nullptr) {
        ConnectDataSet(mDataSetId);
    }
    UpdateReadCacheEnabled();
    if (!sameSource || oldDataSet != mDataSetId) {
        DiscardCachedValuesUnlocked();
    }
}

// With keepChain the work ends after unsubscribing: the chain, the accuracy inputs and the
// formatter are left for the source that ConnectSource puts in next.
void ZDataInput::DisconnectSource(bool keepChain)
{
    QWriteLocker lock(&mLock);
    if (!keepChain) {
        TearDownChainAbove(*this);
    }
    mPendingDataSetId = QUuid();
    Unsubscribe();
    if (keepChain) {
        return;
    }
    // The accuracy inputs received copies of this input's links in AddUpstreamAdapter, so they are
    // disconnected along with it.
    for (ZDataInput* accuracy : {mMaxAccuracyInput, mMinAccuracyInput}) {
        if (accuracy != nullptr) {
            accuracy->ReleaseDataSet();
            accuracy->DisconnectSource(false);
        }
    }
    RefreshNumberFormatter();
}

// Takes off the chain end that supplies the data and leaves the adapters in between. mSource and
// mDataSetId stay set, which lets SetInfoOnly connect the same data set again straight afterwards.
void ZDataInput::ReleaseDataSet()
{
    QWriteLocker lock(&mLock);
    ZDataAdapter* end = FindChainEnd(true);
    if (end != this && (end->GetAdapterType() == DataAdapterType::DataSet ||
                        end->GetAdapterType() == DataAdapterType::Constant)) {
        end->RemoveFromChain();
        // An adapter that the chain does not own is just unlinked; its owner still has to delete
        // it.
        if (end->IsChainOwned()) {
            delete end;
        }
    }
    DropDataSet();
    mPendingDataSetId = QUuid();
    DeleteCachesUnlocked();
}

void ZDataInput::SetInfoOnly(bool infoOnly)
{
    if (infoOnly == mInfoOnly) {
        return;
    }
    // Set before ConnectDataSet, which reads the flag: in info-only mode it makes no adapter and
    // does not join the data set's change events, and Reader() gives null.
    mInfoOnly = infoOnly;
    if (infoOnly) {
        {
            // The data set's information stays; its adapter and the reading go.
            QWriteLocker lock(&mLock);
            ReleaseDataSet();
            ConnectDataSet(mDataSetId);
        }
        DeleteDataStats();
        return;
    }
    // Back to reading: the followed data set is connected again.
    QWriteLocker lock(&mLock);
    // In info-only mode the data set's deleted event is joined already. Without this drop
    // ConnectDataSet would join it a second time.
    DropDataSet();
    ConnectDataSet(mDataSetId);
}

// Acts on the data-set adapter present now. Without one the kind is not remembered, so it has to
// be set again after a later connection.
void ZDataInput::SetReadAccessKind(int32_t kind)
{
    QWriteLocker lock(&mLock);
    auto* adapter = dynamic_cast<ZDataSetAdapter*>(
        mUpstream != nullptr ? FindAdapterByType(DataAdapterType::DataSet, true) : nullptr);
    if (adapter == nullptr || adapter->GetReadAccessKind() == kind) {
        return;
    }
    adapter->SetReadAccessKind(kind);
    // Values cached so far were read with the old access kind.
    DiscardCachedValuesUnlocked();
}

void ZDataInput::Unsubscribe()
{
    // The data set goes first, while mMeasurement and the other pointers are still set; they are
    // cleared at the end because the removals below need them.
    DropDataSet();
    if (mSource == nullptr) {
        return;
    }
    // A source that died forgot this host already; its events must not be touched then.
    if (HasJoined(&mSource->DataSourceDeleted)) {
        mSource->DataSourceTypeChanging.RemoveHandler(MakeDelegate(this, &ZDataInput::OnSourceTypeChanging));
        mSource->DataSourceDeleted.RemoveHandler(MakeDelegate(this, &ZDataInput::OnSourceDeleted));
        mSource->BaseUnitChanged.RemoveHandler(MakeDelegate(this, &ZDataInput::OnBaseUnitChanged));
        mSource->UnitChanged.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDisplayUnitChanged));
        mSource->NumberFormatterChanged.RemoveHandler(
            MakeDelegate(this, &ZDataInput::OnSourceNumberFormatterChanged));
        mSource->ErrorChanged.RemoveHandler(MakeDelegate(this, &ZDataInput::OnSourceErrorChanged));
        if (mMeasurement != nullptr) {
            mMeasurement->DataSetDeleted.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetDeleted));
            mMeasurement->DataSetAdded.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetAdded));
            mMeasurement->DataSetUndeleted.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetUndeleted));
            mMeasurement->IndependentVariableTypeChanged.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnIndependentVariableTypeChanged));
        }
        if (mUserEntered != nullptr) {
            mUserEntered->DataTypeChanged.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataTypeChanged));
        }
        if (mSingleValue != nullptr) {
            mSingleValue->SingleValueChanged.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnSingleValueChanged));
        }
    }
    // With mSource null, GetDataToken gives an empty token and a repeated Unsubscribe returns
    // early.
    mSource = nullptr;
    mMeasurement = nullptr;
    mSingleValue = nullptr;
    mUserEntered = nullptr;
    mDataSetId = QUuid();
}

// Leaves the input in one of these states: fed by an adapter at the chain's end, reading the data
// set itself (mDirectDataSet), holding the data set for its information alone, or waiting with the
// id in mPendingDataSetId. The callers hold the write lock. A previous data set must have been
// dropped, or its handlers would stay joined.
void ZDataInput::ConnectDataSet(const QUuid& id)
{
    if (mMeasurement == nullptr || id.isNull()) {
        return;
    }
    mDataSet = dynamic_cast<ZDataSet*>(mMeasurement->GetDataInfo(id));
    if (!mInfoOnly) {
        // The measurement's data-set adapter becomes the chain's upstream end when it has one.
        ZDataSetAdapter* made = mMeasurement->CreateDataSetAdapter(id);
        if (auto* link = dynamic_cast<ZDataAdapter*>(made)) {
            AddUpstreamAdapter(link);
        } else {
            // An adapter that cannot be linked belongs to nobody else, so it is deleted here. When
            // the measurement made none, deleting null does nothing.
            delete made;
        }
    }
    if (mDataSet == nullptr && !ChainEndsInData()) {
        // Reconnect tries again when the measurement adds or undeletes a data set with the
        // followed id.
        mPendingDataSetId = id;
        return;
    }
    mPendingDataSetId = QUuid();
    if (!mInfoOnly && mDataSet != nullptr && !ChainEndsInData()) {
        // No data-set adapter: the input reads and hears the data set itself.
        mDirectDataSet = true;
        mDataSet->mDataSetChangedEvent.AddHandler(MakeDelegate(this, &ZDataInput::OnDataSetChanged));
        mDataSet->mDataSetClearedEvent.AddHandler(MakeDelegate(this, &ZDataInput::OnDataCleared));
    }
    if (mDataSet != nullptr) {
        // Joined in info-only mode too, because mDataSet has to be cleared when the data set dies.
        // DropDataSet also uses this subscription to tell whether the data set may still be
        // touched.
        mDataSet->mDataSetDeletedEvent.AddHandler(MakeDelegate(this, &ZDataInput::OnDataSetDestroyed));
    }
}

void ZDataInput::DropDataSet()
{
    if (mDataSet == nullptr) {
        mDirectDataSet = false;
        return;
    }
    // This event stays joined as long as mDataSet is followed. If it is not, the data set has
    // forgotten this host already and its events must be left alone.
    if (HasJoined(&mDataSet->mDataSetDeletedEvent)) {
        if (mDirectDataSet) {
            mDataSet->mDataSetChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataSetChanged));
            mDataSet->mDataSetClearedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataCleared));
        }
        mDataSet->mDataSetDeletedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataSetDestroyed));
    }
    mDirectDataSet = false;
    mDataSet = nullptr;
}

// Null while the data set itself is not at hand, even if the chain supplies data;
// UpdateReadCacheEnabled asks the upstream adapter in that case.
ZData::IDataInfo* ZDataInput::GetDataInfo()
{
    return mDataSet;
}

ZData::IDataInfo* ZDataInput::GetDataInfo() const
{
    return mDataSet;
}

// Adapters in the middle do not count. After ReleaseDataSet has taken the end off, a chain of
// remaining links gives false, and Reader() does not read through it.
bool ZDataInput::ChainEndsInData() const
{
    const ZDataAdapter* end = const_cast<ZDataInput*>(this)->FindChainEnd(true);
    return end != this && (end->GetAdapterType() == DataAdapterType::DataSet ||
                           end->GetAdapterType() == DataAdapterType::Constant);
}

// The chain wins over mDataSet when both are there, because reading the data set directly would
// bypass the adapters in between. The result may be null, so callers check it, and they use it
// under mLock.
const ZData::IDataRead* ZDataInput::Reader() const
{
    if (mUpstream != nullptr && ChainEndsInData()) {
        return mUpstream;
    }
    if (mInfoOnly) {
        return nullptr;
    }
    return mDataSet;
}

// The flag is derived from the source, the data set and the chain, so it must be worked out again
// after a change to one of them. DataChanged relies on it to decide whether cached values need
// attention.
void ZDataInput::UpdateReadCacheEnabled()
{
    // Time runs keep their independent values in order: searches by time may use the read cache.
    ZData::IDataInfo* info = mDataSet;
    if (info == nullptr && mUpstream != nullptr) {
        info = mUpstream->GetDataInfo();
    }
    mReadCacheEnabled = CanEdit() && info != nullptr && info->IsTimeBased();
}

// A data-set adapter at the chain's end is enough by itself. A constant end is not, and then the
// source type and a connected data set decide.
bool ZDataInput::CanEdit() const
{
    const ZDataAdapter* end = const_cast<ZDataInput*>(this)->FindChainEnd(true);
    if (end != this && end->GetAdapterType() == DataAdapterType::DataSet) {
        return true;
    }
    return SourceType() == 202 && mDataSet != nullptr;
}

int32_t ZDataInput::SourceType() const
{
    return mSource != nullptr ? mSource->GetDataSourceType() : 0;
}

// A snapshot of source id, data-set id, source type and shown unit. It does not follow later
// changes, which is why SetDataSource can keep one as the old state.
ZDataToken ZDataInput::GetDataToken() const
{
    if (mSource == nullptr) {
        return ZDataToken();
    }
    return ZDataToken(mSource->GetEUID(), mDataSetId, static_cast<uint32_t>(mSource->GetDataSourceType()),
                      GetUnit());
}

bool ZDataInput::MatchesSource(const ZDataToken& token) const
{
    const QUuid& id = token.GetDataSourceID();
    if (id.isNull()) {
        return mSource == nullptr;
    }
    // Tested before the catch-all token, so an input without a source does not match that token;
    // it matches just a token with a null source id.
    if (mSource == nullptr) {
        return false;
    }
    // The repository's catch-all token stands for whatever source an input has.
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository != nullptr && id == repository->GetAnySourceToken().GetDataSourceID()) {
        return true;
    }
    return id == mSource->GetEUID();
}

bool ZDataInput::SetUnit(UnitType unit)
{
    if (unit == GetUnit()) {
        return true;
    }
    // The unit is tried on a copy, so a unit that does not convert leaves mConverter as it was.
    ZUnitConverter converter = mConverter;
    if (converter.SetConverterUnit(unit) != ZUnitConverter::Done) {
        return false;
    }
    QWriteLocker lock(&mLock);
    mConverter = converter;
    return true;
}

bool ZDataInput::IsTimeBased() const
{
    // Only a time axis can drive time alignment; index runs (typed-in values) are aligned row by row.
    constexpr int32_t kTimeIndVarType = 1;
    if (mMeasurement == nullptr) {
        return false;
    }
    // The data set's own type wins over the measurement's. A measurement with type 1 whose
    // connected data set has another type is therefore not time based here.
    const int32_t type =
        mDataSet != nullptr ? mDataSet->GetIndVarType() : mMeasurement->GetIndependentVariableType();
    return type == kTimeIndVarType;
}

bool ZDataInput::IsRecording() const
{
    return mDataSet != nullptr && mDataSet->IsLiveRecording();
}

// Looks at replay alone. Live recording is answered by IsRecording, so a caller that cares about
// both has to ask both.
bool ZDataInput::IsDataArriving() const
{
    return mDataSet != nullptr && (mDataSet->IsReplayRecording() || mDataSet->IsReplayActive());
}

bool ZDataInput::HasExcludedData() const
{
    return CanEdit() && mDataSet != nullptr && mDataSet->HasExcludedData();
}

bool ZDataInput::HasExcludedDataInRange(uint32_t first, uint32_t last) const
{
    return CanEdit() && mDataSet != nullptr && mDataSet->HasExcludedDataIn(first, last);
}

// Without editing or a data set the answer is false, as it is for the two exclusion queries above.
// False alone therefore does not prove that the whole range is excluded.
bool ZDataInput::HasIncludedDataInRange(uint32_t first, uint32_t last) const
{
    return CanEdit() && mDataSet != nullptr && mDataSet->HasIncludedDataIn(first, last);
}

void ZDataInput::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    // Reset first so that nothing from an earlier use of the caller's descriptor remains.
    descriptor = ZDataAdapterDescriptor();
    descriptor.mOperation = AdapterOperation::None;
    descriptor.mAdapterType = DataAdapterType::Input;
    descriptor.mRank = static_cast<int32_t>(mRank);
}

void ZDataInput::AddUpstreamAdapter(ZDataAdapter* adapter)
{
    {
        QWriteLocker lock(&mLock);
        ZDataAdapter::AddUpstreamAdapter(adapter);
        // A link put in front of the data set is joined to it only after it became the upstream: the
        // chain is whole again only now.
        UpdateReadCacheEnabled();
    }
    if (adapter == nullptr) {
        return;
    }
    for (ZDataInput* accuracy : {mMaxAccuracyInput, mMinAccuracyInput}) {
        if (accuracy == nullptr) {
            continue;
        }
        // The adapter itself now sits in this input's chain, so each accuracy input gets a copy of
        // its own. When Clone returns null, that input goes without the link.
        if (ZDataAdapter* copy = adapter->Clone()) {
            accuracy->AddUpstreamAdapter(copy);
        }
    }
}

// For changes that alter which values arrive: the change and the discarding of cached values
// happen under one write lock, so no reader gets old values through the new chain.
void ZDataInput::ChangeChain(const std::function<void()>& change)
{
    QWriteLocker lock(&mLock);
    change();
    DiscardCachedValuesUnlocked();
}

// Unlike ChangeChain this keeps the cached values, so it suits changes that leave the values read
// so far valid.
void ZDataInput::ChangeLinkSettings(const std::function<void()>& change)
{
    QWriteLocker lock(&mLock);
    change();
}

void ZDataInput::SetUpstreamAdapter(ZDataAdapter* upstream)
{
    QWriteLocker lock(&mLock);
    // Compared before the base class replaces mUpstream; afterwards the two would be equal.
    const bool changed = upstream != mUpstream;
    ZDataAdapter::SetUpstreamAdapter(upstream);
    if (!changed) {
        return;
    }
    if (mDirectDataSet && ChainEndsInData()) {
        // The data now arrive through the chain: hearing the data set as well would tell each change twice.
        mDataSet->mDataSetChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataSetChanged));
        mDataSet->mDataSetClearedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataCleared));
        mDirectDataSet = false;
    }
    UpdateReadCacheEnabled();
    DiscardCachedValuesUnlocked();
    // The caches hold their own pointer to the upstream and would go on reading the old one. The
    // test below keeps a cache that serves as both from being set twice.
    if (mFrontCache != nullptr) {
        mFrontCache->SetInput(upstream);
    }
    if (mWriteTarget != nullptr && mWriteTarget != mFrontCache) {
        mWriteTarget->SetInput(upstream);
    }
}

// ---- reads ----

template <class Read> uint32_t ZDataInput::ReadOne(ZStoredValue& out, Read read) const
{
    // The shared path for reading one value: a single value wins over the reader. Conversion
    // happens on success alone, so after a failure out holds whatever the read left in it. Callers
    // hold the lock.
    uint32_t code = kNoConnection;
    if (mSingleValue != nullptr) {
        code = static_cast<uint32_t>(mSingleValue->GetValue(out));
    } else if (const ZData::IDataRead* reader = Reader()) {
        code = read(*reader);
    }
    if (code == DataErrorCode::NoError) {
        mConverter.ConvertFromBaseUnit(out);
    }
    return code;
}

// Decides how a text read is served. A code other than NoError refuses it. Otherwise upstreamText
// tells whether the reader gives the text itself (data type 2 or 3) or the value has to be
// formatted here (data type 1, a single value or a front cache). When upstreamText is true,
// Reader() is not null, so callers use it unchecked.
uint32_t ZDataInput::TextRoute(bool& upstreamText) const
{
    upstreamText = false;
    if (mFrontCache != nullptr) {
        return DataErrorCode::NoError;
    }
    if (Reader() == nullptr && mSingleValue == nullptr) {
        return kNoConnection;
    }
    if (mSource == nullptr) {
        return DataErrorCode::InvalidIndex;
    }
    if (mSingleValue != nullptr) {
        return DataErrorCode::NoError;
    }
    const int32_t dataType = mSource->GetDataType();
    upstreamText = dataType == 2 || dataType == 3;
    return upstreamText || dataType == 1 ? uint32_t(DataErrorCode::NoError)
                                         : uint32_t(DataErrorCode::InvalidIndex);
}

uint32_t ZDataInput::GetCount() const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        return mFrontCache->GetCount();
    }
    if (mSingleValue != nullptr) {
        // A single value counts as one entry, although GetValue then returns it for whatever index
        // is asked.
        return 1;
    }
    const ZData::IDataRead* reader = Reader();
    return reader != nullptr ? reader->GetCount() : 0;
}

uint32_t ZDataInput::GetRecordedCount() const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        return mFrontCache->GetRecordedCount();
    }
    if (mSingleValue != nullptr) {
        return 1;
    }
    const ZData::IDataRead* reader = Reader();
    return reader != nullptr ? reader->GetRecordedCount() : 0;
}

uint32_t ZDataInput::GetValue(uint32_t index, ZStoredValue& out) const
{
    QReadLocker lock(&mLock);
    // The front cache's values are passed on as they are; mConverter is applied just to values
    // from the source or the chain.
    if (mFrontCache != nullptr) {
        return mFrontCache->GetValue(index, out);
    }
    return ReadOne(out, [&](const ZData::IDataRead& reader) { return reader.GetValue(index, out); });
}

uint32_t ZDataInput::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        // The cache counts in a signed int, so a larger request is cut: 0xffffffff becomes
        // 0x7fffffff instead of turning negative.
        int count = static_cast<int>(std::min<uint32_t>(n, 0x7fffffffu));
        const uint32_t code = mFrontCache->GetValues(first, count, out);
        n = code == DataErrorCode::NoError ? static_cast<uint32_t>(std::max(count, 0)) : 0;
        return code;
    }
    if (mSingleValue != nullptr) {
        ZStoredValue value;
        uint32_t code = static_cast<uint32_t>(mSingleValue->GetValue(value));
        if (code != DataErrorCode::NoError) {
            n = 0;
            return code;
        }
        mConverter.ConvertFromBaseUnit(value);
        // The one value is repeated for each requested index and first is ignored: n = 5 gives
        // five equal entries.
        out.assign(n, value);
        return code;
    }
    return ReadValues(first, n, out);
}

void ZDataInput::PrefetchValues(uint32_t first, uint32_t n) const
{
    QReadLocker lock(&mLock);
    const ZData::IDataRead* reader = Reader();
    // Passed on just when GetValues would read from the reader as well; otherwise the prefetched
    // block would not be used.
    if (mFrontCache == nullptr && mSingleValue == nullptr && reader != nullptr) {
        reader->PrefetchValues(first, n);
    }
}

// Reads past the front cache: the values come from the chain or data set even when a cache stands
// in front. GetOwnCount gives the count that belongs to them.
uint32_t ZDataInput::GetOwnValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    QReadLocker lock(&mLock);
    return mFrontCache != nullptr ? ReadValues(first, n, out) : GetValues(first, n, out);
}

uint32_t ZDataInput::GetOwnCount() const
{
    QReadLocker lock(&mLock);
    if (mFrontCache == nullptr) {
        return GetCount();
    }
    const ZData::IDataRead* reader = Reader();
    return reader != nullptr ? reader->GetCount() : 0;
}

uint32_t ZDataInput::ReadValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    const ZData::IDataRead* reader = Reader();
    if (reader == nullptr) {
        n = 0;
        return kNoConnection;
    }
    const uint32_t code = reader->GetValues(first, n, out);
    // Done whatever the code says, so values delivered along with an error are in the input's unit
    // too. The loop obeys both limits: with n = 10 and seven values in out, seven are converted.
    if (!mConverter.IsIdentity()) {
        for (uint32_t i = 0; i < n && i < out.size(); ++i) {
            mConverter.ConvertFromBaseUnit(out[i]);
        }
    }
    return code;
}

bool ZDataInput::ReadsDataSet(const ZDataToken& token) const
{
    QReadLocker lock(&mLock);
    // The null test keeps an empty token from matching. Source and data set must both agree, and
    // the unit in the token plays no part.
    return mSource != nullptr && !token.GetDataSourceID().isNull() &&
           token.GetDataSourceID() == mSource->GetEUID() && token.GetDataSetID() == mDataSetId;
}

uint32_t ZDataInput::VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const
{
    QReadLocker lock(&mLock);
    const ZData::IDataRead* reader = Reader();
    // The reader's own visiting would bypass the front cache or miss the single value, so the base
    // class does the work in these cases.
    if (mFrontCache != nullptr || mSingleValue != nullptr || reader == nullptr) {
        return ZData::IDataRead::VisitValues(first, n, visit);
    }
    if (mConverter.IsIdentity()) {
        return reader->VisitValues(first, n, visit);
    }
    // Each value passes through mConverter before visit sees it, which gives the same units as
    // GetValues.
    return reader->VisitValues(first, n, ZData::ConvertingVisitor(visit, [this](ZStoredValue& value) {
                                   mConverter.ConvertFromBaseUnit(value);
                               }));
}

// Independent values are returned unconverted, because mConverter holds the unit of the measured
// values. The front cache is not asked either.
uint32_t ZDataInput::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    QReadLocker lock(&mLock);
    const ZData::IDataRead* reader = Reader();
    return reader != nullptr ? reader->GetIndependentValue(index, out) : kNoConnection;
}

uint32_t ZDataInput::GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    QReadLocker lock(&mLock);
    const ZData::IDataRead* reader = Reader();
    if (reader == nullptr) {
        n = 0;
        return kNoConnection;
    }
    return reader->GetIndependentValues(first, n, out);
}

uint32_t ZDataInput::GetLastValue(ZStoredValue& out) const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        const uint32_t count = mFrontCache->GetCount();
        // Checked first because count is unsigned: with count 0, count - 1 would wrap to
        // 0xffffffff.
        if (count == 0) {
            out.Clear();
            return DataErrorCode::InvalidIndex;
        }
        return mFrontCache->GetValue(count - 1, out);
    }
    return ReadOne(out, [&](const ZData::IDataRead& reader) { return reader.GetLastValue(out); });
}

// Unlike GetLastValue this does not look at the front cache, so the result comes from the source
// or chain even when aligned rows are in use.
uint32_t ZDataInput::GetLatestValue(ZStoredValue& out) const
{
    QReadLocker lock(&mLock);
    return ReadOne(out, [&](const ZData::IDataRead& reader) { return reader.GetLatestValue(out); });
}

uint32_t ZDataInput::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        return DataErrorCode::InvalidOperation; // aligned rows have no index lookup of their own
    }
    const ZData::IDataRead* reader = Reader();
    if (reader == nullptr) {
        return kNoConnection;
    }
    // x goes to the reader without conversion; just the value found is brought into the input's
    // unit.
    const uint32_t code = reader->GetValueAtIndependent(x, index, out);
    if (code == DataErrorCode::NoError) {
        mConverter.ConvertFromBaseUnit(out);
    }
    return code;
}

uint32_t ZDataInput::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        return DataErrorCode::InvalidOperation;
    }
    const ZData::IDataRead* reader = Reader();
    if (reader == nullptr) {
        return kNoConnection;
    }
    // As in GetValueAtIndependent, the argument is passed unconverted and the result is converted.
    const uint32_t code = reader->EvaluateAt(input, out);
    if (code == DataErrorCode::NoError) {
        mConverter.ConvertFromBaseUnit(out);
    }
    return code;
}

uint32_t ZDataInput::AreValuesEmpty(uint32_t first, uint32_t n, bool& allEmpty) const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        int count = static_cast<int>(std::min<uint32_t>(n, 0x7fffffffu));
        std::vector<ZStoredValue> values;
        return mFrontCache->GetValuesAndEmptyFlag(first, count, values, allEmpty);
    }
    const ZData::IDataRead* reader = Reader();
    const int32_t type = SourceType();
    // User-entered values may be empty on purpose, and so may those of a calculation whose formula says
    // so: neither is ever reported as an empty block.
    bool computed = type == DataMeasSourceType::UserEnteredData;
    if (type == DataMeasSourceType::Calculation) {
        const auto* calculation = dynamic_cast<const ZData::ICommonCalculationSource*>(mSource);
        const ZCalculationSupport::ICalculationExpression* expression =
            calculation != nullptr ? calculation->GetExpression() : nullptr;
        computed = expression != nullptr && expression->HasTypeFlags(kNeverEmptyExpressionFlag);
    }
    if (computed && reader != nullptr) {
        // Nothing is read for these sources; just the start is checked. With a count of 10, first
        // = 9 and n = 5 succeed with allEmpty false, while first = 10 gives InvalidIndex.
        if (first >= reader->GetCount()) {
            return DataErrorCode::InvalidIndex;
        }
        allEmpty = false;
        return DataErrorCode::NoError;
    }
    if (reader == nullptr) {
        // allEmpty is left untouched on this path, so callers must look at the code first.
        return computed ? uint32_t(DataErrorCode::InvalidIndex) : kNoConnection;
    }
    return reader->IsRangeEmpty(first, n, allEmpty);
}

// ---- text reads ----

void ZDataInput::FormatValue(const ZStoredValue& value, ZStoredString& out) const
{
    // Cleared first so that an empty value gives empty text and not the caller's old one. Callers
    // format even after a failed read, where a value still empty ends up as empty text.
    out.Clear();
    if (!value.IsEmpty()) {
        out.SetFromValue(value, mNumberFormatter);
    }
}

uint32_t ZDataInput::GetText(uint32_t index, ZStoredString& out) const
{
    QReadLocker lock(&mLock);
    bool upstreamText = false;
    if (const uint32_t refused = TextRoute(upstreamText)) {
        return refused;
    }
    if (upstreamText) {
        // Text from the reader is passed on as it is, with neither unit conversion nor the number
        // formatter.
        return Reader()->GetText(index, out);
    }
    ZStoredValue value;
    const uint32_t code = GetValue(index, value);
    FormatValue(value, out);
    return code;
}

uint32_t ZDataInput::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    QReadLocker lock(&mLock);
    bool upstreamText = false;
    if (const uint32_t refused = TextRoute(upstreamText)) {
        n = 0;
        return refused;
    }
    // Appended to what the list holds already.
    if (upstreamText) {
        // Read into a list of its own, so a failed read adds nothing to out.
        std::vector<ZStoredString> texts;
        const uint32_t code = Reader()->GetTexts(first, n, texts);
        if (code == DataErrorCode::NoError) {
            // The reader may report more than it delivered; the smaller number keeps the end
            // iterator inside texts.
            const auto taken = static_cast<std::ptrdiff_t>(std::min<size_t>(n, texts.size()));
            out.insert(out.end(), std::make_move_iterator(texts.begin()),
                       std::make_move_iterator(texts.begin() + taken));
        }
        return code;
    }
    std::vector<ZStoredValue> values;
    const uint32_t code = GetValues(first, n, values);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // Callers may append read after read: room grows geometrically, never by exactly one read.
    const size_t needed = out.size() + std::min<size_t>(n, values.size());
    if (needed > out.capacity()) {
        // With 100 texts in a list of capacity 100, a read of 10 needs 110 but reserves 200, so
        // the following reads fit without another move.
        out.reserve(std::max(needed, 2 * out.capacity()));
    }
    for (uint32_t i = 0; i < n && i < values.size(); ++i) {
        ZStoredString text;
        FormatValue(values[i], text);
        out.push_back(std::move(text));
    }
    return code;
}

uint32_t ZDataInput::GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const
{
    QReadLocker lock(&mLock);
    if (mFrontCache != nullptr) {
        return DataErrorCode::InvalidOperation;
    }
    bool upstreamText = false;
    if (const uint32_t refused = TextRoute(upstreamText)) {
        return refused;
    }
    if (upstreamText) {
        return Reader()->GetTextAtIndependent(x, index, out);
    }
    ZStoredValue value;
    const uint32_t code = GetValueAtIndependent(x, index, value);
    FormatValue(value, out);
    return code;
}

uint32_t ZDataInput::GetLastText(ZStoredString& out) const
{
    QReadLocker lock(&mLock);
    bool upstreamText = false;
    if (const uint32_t refused = TextRoute(upstreamText)) {
        return refused;
    }
    if (upstreamText) {
        return Reader()->GetLastText(out);
    }
    ZStoredValue value;
    const uint32_t code = GetLastValue(value);
    FormatValue(value, out);
    return code;
}

uint32_t ZDataInput::GetLatestText(ZStoredString& out) const
{
    ZStoredValue value;
    const uint32_t code = GetLatestValue(value);
    // An empty latest value leaves the caller's text as it was.
    if (code == DataErrorCode::NoError && !value.IsEmpty()) {
        // GetLatestValue has released its own lock by now. It is taken again because
        // SetNumberFormatter may exchange mNumberFormatter from another thread.
        QReadLocker lock(&mLock);
        out.SetFromValue(value, mNumberFormatter);
    }
    return code;
}

// ---- number formatter ----

void ZDataInput::RefreshNumberFormatter()
{
    // Without a source the formatter falls back to the default one. Passing true keeps the input
    // following its source.
    SetNumberFormatter(mSource != nullptr ? mSource->GetNumberFormatter() : ZNumberFormatter(), true);
}

void ZDataInput::SetNumberFormatter(const ZNumberFormatter& formatter, bool followSource)
{
    if (formatter != mNumberFormatter) {
        // Copied before the assignment so that the event can carry the old and the new formatter.
        const ZNumberFormatter old = mNumberFormatter;
        {
            // This lock ends before the owner is called, so the callback does not run under it.
            // Callers such as DisconnectSource may still hold theirs.
            QWriteLocker lock(&mLock);
            mNumberFormatter = formatter;
        }
        if (mOwner != nullptr) {
            ZData::ZInputNumberFormatterChangedEventArgs args(mIndex, old, formatter, followSource);
            mOwner->OnInputNumberFormatterChanged(*this, args);
        }
    }
    // Set even when the formatter is unchanged, and after the owner was told: a callback must take
    // the new setting from its arguments, not from this member.
    mFollowSourceFormatter = followSource;
}

// ---- notifications ----

void ZDataInput::DataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
{
    if (mReadCacheEnabled) {
        // Appending leaves the existing rows valid, so just the remembered last independent value
        // is out of date. Other kinds of change may move or alter rows, so everything cached goes,
        // and it goes before the owner can read.
        if (args.ChangeKind == DataChangeKind::Appended) {
            mLastIndependentValue.Clear();
        } else {
            DiscardCachedValues();
        }
    }
    if (mOwner != nullptr) {
        mOwner->OnInputDataChanged(*this, args);
    }
    if (mDataChangedEvent.HasHandlers()) {
        mDataChangedEvent.Raise(sender, args);
    }
}

// Changes from the chain arrive here, those of a directly read data set in the two handlers below.
// All of them end in DataChanged. SetUpstreamAdapter leaves the data set's events once the chain
// supplies data, so a change is not handled twice.
void ZDataInput::OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
{
    DataChanged(sender, args);
}

void ZDataInput::OnDataSetChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args)
{
    DataChanged(dataSet, args);
}

void ZDataInput::OnDataCleared(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args)
{
    DataChanged(dataSet, args);
}

void ZDataInput::OnScratchBegun(ZData::IDataRead& sender)
{
    // Set before the owner and the subscribers hear of it. The owner gets the original sender,
    // while the frame event names this input as its sender.
    mScratchEnded = false;
    if (mOwner != nullptr) {
        mOwner->OnInputScratchBegun(*this, sender);
    }
    if (mFrameStartedEvent.HasHandlers()) {
        mFrameStartedEvent.Raise(*this);
    }
}

void ZDataInput::OnScratchEnded(ZData::IDataRead& sender)
{
    mScratchEnded = true;
    if (mOwner != nullptr) {
        mOwner->OnInputScratchEnded(*this, sender);
    }
    if (mFrameCompletedEvent.HasHandlers()) {
        mFrameCompletedEvent.Raise(*this);
    }
}

void ZDataInput::OnDataSetDestroyed(ZDataSet& dataSet, ZData::ZDataSetDeletedEventArgs& args)
{
    // An event of a data set no longer followed must not disconnect the present one.
    if (&dataSet != mDataSet) {
        return;
    }
    {
        // The dying data set forgets its subscribers itself.
        QWriteLocker lock(&mLock);
        // Cleared by hand before ReleaseDataSet can run, so that DropDataSet finds null and leaves
        // the dying data set's events alone.
        mDataSet = nullptr;
        mDirectDataSet = false;
    }
    if (mOwner != nullptr) {
        mOwner->OnInputDataSetDeleted(*this, args);
    } else {
        ReleaseDataSet();
    }
}

void ZDataInput::OnMeasurementDataSetDeleted(ZData::IDataMeasurement&, ZData::ZDataSetDeletedEventArgs& args)
{
    // Nothing to do while no data set is connected: the id stays in mDataSetId, and Reconnect may
    // still pick it up later.
    if (mDataSet == nullptr || args.mID != mDataSetId) {
        return;
    }
    // An owner hears of it while the input still follows the data set, and moves the input on.
    if (mOwner != nullptr) {
        mOwner->OnInputDataSetDeleted(*this, args);
    } else {
        ReleaseDataSet();
    }
}

void ZDataInput::OnMeasurementDataSetAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs& args)
{
    // Done first so that the owner, when told of the new data set, finds the input already reading
    // it.
    Reconnect(args.mID);
    if (mOwner != nullptr) {
        mOwner->OnInputDataSetAdded(*this, args);
    }
}

// Told to the owner alone; the input's own connection and chain are not changed here.
void ZDataInput::OnSourceTypeChanging(ZData::IDataSource&, ZData::ZDataSourceTypeChangingArgs& args)
{
    if (mOwner != nullptr) {
        mOwner->OnInputDataSourceTypeChanging(*this, args);
    }
}

void ZDataInput::OnIndependentVariableTypeChanged(ZData::IDataMeasurement&,
                                                  ZData::ZIndependentVariableTypeChangedEventArgs& args)
{
    if (mOwner != nullptr) {
        mOwner->OnInputIndependentVariableTypeChanged(*this, args);
    }
}

void ZDataInput::OnDataTypeChanged(ZData::IUserEnteredDataMeasurement&,
                                   ZData::ZDataTypeChangedEventArgs& args)
{
    if (mOwner != nullptr) {
        mOwner->OnInputDataTypeChanged(*this, args);
    }
}

void ZDataInput::OnMeasurementDataSetUndeleted(ZData::IDataMeasurement&,
                                               ZData::ZDataSetUndeletedEventArgs& args)
{
    // The owner gets no separate undelete notice; it hears of the returned data through the change
    // that Reconnect reports.
    Reconnect(args.mID);
}

void ZDataInput::Reconnect(const QUuid& id)
{
    // Acts just for the followed id, and just while it is not connected. A second connection would
    // join the data set's events twice.
    if (mDataSet != nullptr || id != mDataSetId) {
        return;
    }
    {
        QWriteLocker lock(&mLock);
        ConnectDataSet(id);
    }
    if (mDataSet != nullptr && mDataSet->GetCount() != 0 && mOwner != nullptr) {
        // The last index is inclusive: five values are reported as 0 to 4. An empty data set is
        // skipped above, since its range would end at -1.
        ZData::ZDataChangedEventArgs changed(0, static_cast<int32_t>(mDataSet->GetCount()) - 1,
                                             DataChangeKind::Inserted);
        mOwner->OnInputDataChanged(*this, changed);
    }
}

void ZDataInput::OnSourceDeleted(ZData::IDataSource& source, ZData::ZDataSourceDeletedEventArgs& args)
{
    if (mOwner == nullptr) {
        ReleaseDataSet();
        DisconnectSource(false);
        return;
    }
    // A deletion that can be undone leaves the source alive: the owner hears it while the input still
    // shows the source and run, so that it can keep them for the undo.
    if (args.mUndoable) {
        mOwner->OnInputDataSourceDeleted(*this, args);
        // The owner may have moved the input to another source during the call. Unsubscribing then
        // would cut the new connection, so it happens just if the deleted source is still the
        // current one.
        if (mSource == &source) {
            QWriteLocker lock(&mLock);
            Unsubscribe();
        }
        return;
    }
    {
        QWriteLocker lock(&mLock);
        // This deletion is final, so the input lets go of the source first; when the owner hears
        // of it, mSource is null already.
        Unsubscribe();
    }
    mOwner->OnInputDataSourceDeleted(*this, args);
}

void ZDataInput::OnBaseUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    {
        QWriteLocker lock(&mLock);
        // Updated before the owner is told, so that values it reads from the callback are
        // converted from the new base unit.
        mConverter.SetBaseUnit(args.mNewUnit);
    }
    if (mOwner != nullptr) {
        mOwner->OnInputUnitChanged(*this, args);
    }
}

void ZDataInput::OnDisplayUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    // The input's converter is left alone: whether the shown unit follows the source is up to the
    // owner, which can call SetUnit.
    if (mOwner != nullptr) {
        mOwner->OnInputDisplayUnitChanged(*this, args);
    }
}

void ZDataInput::OnSourceNumberFormatterChanged(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs&)
{
    // A formatter set with followSource false stays when the source changes its own.
    if (mFollowSourceFormatter) {
        RefreshNumberFormatter();
    }
}

void ZDataInput::OnSourceErrorChanged(ZData::IDataSource&, ZData::ZErrorChangedEventArgs&)
{
    if (mFollowSourceAccuracy) {
        ReloadAccuracyFromSource();
    }
}

void ZDataInput::OnSingleValueChanged(ZData::ISingleValueDataSource&, ZData::ZSingleValueChangedEventArgs&)
{
    // The owner is told without a range or a value and reads the new value itself. This does not
    // go through DataChanged, so mDataChangedEvent is not raised here.
    if (mOwner != nullptr) {
        mOwner->OnInputSingletonValueChanged(*this);
    }
}
