/*
 * Supplies an axis of row numbers 1, 2, 3 and so on, computed on request instead of stored.
 * CountOf derives its length from the associated data sets, and the value, text and search methods
 * build on the count, with position i holding the number i + 1. The measurement also stands in as
 * its own single data set. An instance that is not the master takes its names and labels from the
 * repository's index master, looked up on each call, and falls back to its own.
 */
#include "data/measurements/independent/ZIndexMeasurement.h"

#include "data/adapters/ZIndexDataSetAdapter.h"
#include "data/api/IRepositoryInternals.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/parameters/ZDataParameterManager.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString IndexName()
{
    const QString tag = QStringLiteral("Index");
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
    return resources != nullptr ? resources->GetMeasurementString(tag) : tag;
}

// A run parameter of run 0 as a date-time; invalid when the run or the value is missing.
QDateTime RunZeroTime(const QUuid& parameterId)
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    QVariant value;
    if (manager != nullptr) {
        manager->GetRunParameterValueByNumber(value, 0, parameterId);
    }
    return value.toDateTime();
}

// The whole part of a value, held inside the int range so that the conversion is defined.
int64_t TruncatedIndex(const ZStoredValue& x)
{
    if (x.IsImaginary()) {
        return 0;
    }
    const double value = x.GetValue();
    // NaN is caught first because clamping would let it through and its conversion to an integer
    // is undefined. The rest is cut towards zero: 3.7 gives 3, -2.5 gives -2, and 1e12 is held at
    // 2147483647.
    if (std::isnan(value)) {
        return 0;
    }
    const double limit = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<int64_t>(std::trunc(std::clamp(value, -limit, limit)));
}

} // namespace

// Shared by GetValues and GetTexts, which differ only in what they make of each number. The range
// is checked against the count first; n then tells how many entries were made, and out stays
// untouched on an error. Positions start at 0 but numbers at 1, so first = 4 and n = 3 give 5, 6,
// 7.
template <typename Entry, typename Make>
uint32_t ZIndexMeasurement::FillRange(uint32_t first, uint32_t& n, std::vector<Entry>& out, Make make) const
{
    const uint32_t result = ClampRange(first, n, GetCount());
    if (result != DataErrorCode::NoError) {
        return result;
    }
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = make(first + i + 1);
    }
    return result;
}

// The data set id is a fixed one, the same for each instance, master or not.
ZIndexMeasurement::ZIndexMeasurement(const QUuid& euid, bool isMaster)
    : ZComputedAxisMeasurement(euid, FixedIds::kIndexDataSetID), mIsMaster(isMaster)
{
    mGenericType = kIndexGenericType;
    mBaseUnit = UnitCode::None;
    mUnit = UnitCode::None;
    const QString name = IndexName();
    mMeasurementName = name;
    mLongName = name;
    mShortName = name;
    mSymbolName = name;
    // Row numbers are whole, so no decimals are shown.
    mNumberFormatter.SetFixedDecimals(0);
}

ZIndexMeasurement::~ZIndexMeasurement()
{
    // Done here and not left to a base destructor, where virtual calls would no longer reach this
    // class's overrides.
    ReleaseAssociationsAndAnnounce();
}

// Null tells the callers to use their own data: for the master itself, without a repository, or
// when the index token leads to no source of the index type. The master is not cached, so no
// pointer to it can outlive it here.
const ZData::IDataSource* ZIndexMeasurement::FindMaster() const
{
    if (mIsMaster) {
        return nullptr;
    }
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr) {
        return nullptr;
    }
    const ZData::IDataSource* master = repository->FindSource(repository->GetIndexToken().GetDataSourceID());
    // Never itself: a measurement registered under the master's EUID would ask itself forever.
    if (master == nullptr || master == static_cast<const ZData::IDataSource*>(this) ||
        master->GetDataSourceType() != DataMeasSourceType::Index) {
        return nullptr;
    }
    return master;
}

QString ZIndexMeasurement::GetName(int32_t kind, uint32_t flags) const
{
    const ZData::IDataSource* master = FindMaster();
    // The qualified base call skips virtual dispatch, which would lead straight back into this
    // override. The getters below follow the same pattern.
    return master != nullptr ? master->GetName(kind, flags) : ZDataSource::GetName(kind, flags);
}

QString ZIndexMeasurement::GetGenericTypeName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetGenericTypeName() : ZDataSource::GetGenericTypeName();
}

QString ZIndexMeasurement::GetMeasurementName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetMeasurementName() : ZDataSource::GetMeasurementName();
}

QString ZIndexMeasurement::GetLongName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetLongName() : ZDataSource::GetLongName();
}

QString ZIndexMeasurement::GetDisplayLongName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetLongName() : ZDataSource::GetDisplayLongName();
}

QString ZIndexMeasurement::GetShortName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetShortName() : ZDataSource::GetShortName();
}

QString ZIndexMeasurement::GetDisplayShortName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetDisplayShortName() : ZDataSource::GetDisplayShortName();
}

QString ZIndexMeasurement::GetSymbolName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetSymbolName() : ZDataSource::GetSymbolName();
}

QString ZIndexMeasurement::GetDisplaySymbolName() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetDisplaySymbolName() : ZDataSource::GetDisplaySymbolName();
}

QString ZIndexMeasurement::GetChannelLabel() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetChannelLabel() : ZDataSource::GetChannelLabel();
}

bool ZIndexMeasurement::GetShowChannelLabel() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetShowChannelLabel() : ZDataSource::GetShowChannelLabel();
}

bool ZIndexMeasurement::GetShowMeasurementSymbol() const
{
    const ZData::IDataSource* master = FindMaster();
    return master != nullptr ? master->GetShowMeasurementSymbol() : ZDataSource::GetShowMeasurementSymbol();
}

QUuid ZIndexMeasurement::GetLatestDataSetID(int32_t groupKind) const
{
    // The single data set belongs to the natural group; other groups get a null id.
    return groupKind == kNaturalIndependentGroup ? mDataSetID : QUuid();
}

void ZIndexMeasurement::GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t) const
{
    dataSets.clear();
    if (!mDataSetID.isNull()) {
        // The list receives this measurement itself, not a new object. The cast is needed because
        // the list holds non-const pointers. The group argument is ignored.
        dataSets.append(const_cast<ZIndexMeasurement*>(this));
    }
}

void ZIndexMeasurement::GetDataSetIDs(QList<QUuid>& ids, int32_t) const
{
    ids.clear();
    if (!mDataSetID.isNull()) {
        ids.append(mDataSetID);
    }
}

// Both the source and its data set must match, since one source may be associated through several
// sets. Only the first match is redirected, and a token that matches none changes nothing.
void ZIndexMeasurement::ReplaceAssociationDataSet(const ZDataToken& token, const QUuid& dataSetId)
{
    for (const auto& association : mAssociations) {
        const ZData::IDataMeasurement* measurement = association->GetMeasurement();
        if (measurement != nullptr && measurement->GetEUID() == token.GetDataSourceID() &&
            association->GetDataSetID() == token.GetDataSetID()) {
            association->SetDataSetID(dataSetId);
            return;
        }
    }
}

void ZIndexMeasurement::OnSingleValueAssociated(const ZDataToken& token)
{
    // Each source is listed once, so the single removal in OnSingleValueRemoved leaves no entry of
    // it behind.
    if (!mSingleValueSources.contains(token.GetDataSourceID())) {
        mSingleValueSources.append(token.GetDataSourceID());
    }
}

void ZIndexMeasurement::OnSingleValueRemoved(const ZDataToken& token)
{
    mSingleValueSources.removeOne(token.GetDataSourceID());
}

QDateTime ZIndexMeasurement::GetStartTime() const
{
    return RunZeroTime(FixedIds::kStartTimeParameterID);
}

QDateTime ZIndexMeasurement::GetStopTime() const
{
    return RunZeroTime(FixedIds::kStopTimeParameterID);
}

// Both arguments are ignored: the repository's collection state alone decides, with 0 standing in
// when there is no repository.
bool ZIndexMeasurement::IsLiveRecordingInMode(int, int) const
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    const int32_t state = repository != nullptr ? repository->GetCollectionState() : 0;
    return state == kManualMode || state == kPreStartMode;
}

// Followed sets take precedence over single values: sets of 120 and 80 rows give 120, single
// values alone give one row, and no association at all gives none. Without a data set id the axis
// is empty.
uint32_t ZIndexMeasurement::CountOf(bool recorded) const
{
    if (mDataSetID.isNull()) {
        return 0;
    }
    const uint32_t longest = LongestFollowedCount(recorded);
    if (longest > 0) {
        return longest;
    }
    return mSingleValueSources.isEmpty() ? 0 : 1;
}

void ZIndexMeasurement::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    count = GetCount();
    recorded = count;
}

uint32_t ZIndexMeasurement::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    // A double holds each 32-bit integer exactly, so no row number is rounded.
    return FillRange(first, n, out, [](uint32_t value) { return ZStoredValue(static_cast<double>(value)); });
}

uint32_t ZIndexMeasurement::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    return FillRange(first, n, out, [](uint32_t value) {
        return ZStoredString(ZNumberFormatter::FormatInteger(static_cast<int>(value)));
    });
}

uint32_t ZIndexMeasurement::GetLastValue(ZStoredValue& out) const
{
    // Numbering starts at 1, so the last number equals the count. An empty axis answers 0 without
    // an error; callers that need a real row must check the count.
    out = ZStoredValue(static_cast<double>(GetCount()));
    return DataErrorCode::NoError;
}

uint32_t ZIndexMeasurement::GetLastText(ZStoredString& out) const
{
    ZStoredValue value;
    const uint32_t result = GetLastValue(value);
    if (result == DataErrorCode::NoError) {
        // The text comes from converting the stored number, not from FormatInteger as in GetTexts.
        out = value;
    }
    return result;
}

// Turns a row number into a position, one less than the number. For 5.3, rounding down gives 4,
// the position of 5, and rounding up gives 5, the position of 6. Unless mustExist is set, the
// result may be negative or lie past the end.
int ZIndexMeasurement::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    const int64_t k = TruncatedIndex(x);
    // k lies within +-INT_MAX, so k - 1 still fits an int.
    const int result = static_cast<int>(roundUp ? k : k - 1);
    // The unsigned cast turns a negative result into a huge number, so this one comparison rejects
    // both ends.
    if (mustExist && static_cast<uint32_t>(result) >= GetCount()) {
        return -1;
    }
    return result;
}

void ZIndexMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // The first flag marks the master; without flags an ordinary instance is made.
        const bool isMaster = !args.mFlags.empty() && args.mFlags.front();
        return new ZIndexMeasurement(args.mID, isMaster);
    };
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* index = dynamic_cast<ZIndexMeasurement*>(source);
        // The cast to the interface comes before the conversion to void*: with several bases the
        // addresses can differ, and the receiver can only cast back to the exact type that was put
        // in.
        return index != nullptr ? static_cast<ZData::IIndependentMeasurement*>(index) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::Index, std::move(maker));
}

// The rows are computed, so no stored set is kept. The call takes ownership and destroys the set
// at once; the caller must not use the pointer afterwards.
void ZIndexMeasurement::AddDataSet(ZDataSet* dataSet)
{
    delete dataSet;
}

ZDataSetAdapter* ZIndexMeasurement::CreateDataSetAdapter(const QUuid& id)
{
    // Without the null test, a null id would match while this measurement has no data set id. Each
    // successful call creates a new adapter; other ids get null.
    return !id.isNull() && id == mDataSetID ? new ZIndexDataSetAdapter(this) : nullptr;
}
