// The data input's error-bar settings (mirrors of its source's accuracy) and its statistics.
#include "data/adapters/ZDataInput.h"

#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "data/adapters/IInputOwner.h"
#include "data/analysis/ZDataStats.h"
#include "data/analysis/ZDataStatsCalculation.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/sets/ZDataSet.h"

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kUpper = 0;
constexpr int32_t kLower = 1;
// Accuracy types 0 to 2 are indexes into mMinAccuracy and mMaxAccuracy. Type 3 has no slot there:
// its errors are read point by point from the two accuracy inputs.
constexpr int32_t kPerPoint = 3;

bool IsKind(int32_t kind)
{
    return kind == kUpper || kind == kLower;
}

// NaN counts as different even from another NaN, so storing NaN over NaN is still treated as a
// change.
bool Differs(double a, double b)
{
    return std::isnan(a) || std::isnan(b) || a != b;
}

} // namespace

// ---- accuracy ----

void ZDataInput::NotifyErrorOptions(bool accuracyChanged, int32_t kind, double value, int32_t type)
{
    // Without an owner there is nobody to tell, so setters can be used on an unowned input.
    if (mOwner == nullptr) {
        return;
    }
    ZData::ZErrorOptionsChangedEventArgs args(mIndex, mErrorBarsVisible, accuracyChanged, kind, value, type);
    mOwner->OnInputErrorOptionsChanged(*this, args);
}

void ZDataInput::CopyChainTo(ZDataInput& target)
{
    for (ZDataAdapter* adapter = mUpstream; adapter != nullptr; adapter = adapter->GetUpstream()) {
        // Each adapter is cloned, so the target gets its own links and later changes to one chain
        // do not reach the other. An adapter whose Clone returns null is left out of the copy.
        if (ZDataAdapter* copy = adapter->Clone()) {
            target.AddUpstreamAdapter(copy);
        }
    }
}

void ZDataInput::CreateErrorInput(int32_t kind)
{
    if (!IsKind(kind)) {
        return;
    }
    // A reference to the member pointer, so that the assignment below fills the field itself and
    // not a local copy.
    ZDataInput*& accuracy = kind == kUpper ? mMaxAccuracyInput : mMinAccuracyInput;
    if (accuracy == nullptr) {
        accuracy = NewErrorInput();
    }
    CopyChainTo(*accuracy);
}

// The new input shares this input's owner but is not stored here; the caller has to keep the
// pointer.
ZDataInput* ZDataInput::NewErrorInput() const
{
    auto* accuracy = new ZDataInput(mOwner, 0);
    // It reads the data set its token names, never the latest one of a measurement.
    accuracy->mTrackingMode = 0;
    return accuracy;
}

// Creates the accuracy input on first use, so the result is null only for a kind other than upper
// or lower. SetAccuracySourceToken relies on this when it uses the pointer unchecked.
ZDataInput* ZDataInput::GetErrorInput(int32_t kind)
{
    if (!IsKind(kind)) {
        return nullptr;
    }
    ZDataInput* accuracy = kind == kUpper ? mMaxAccuracyInput : mMinAccuracyInput;
    if (accuracy == nullptr) {
        CreateErrorInput(kind);
        // The local pointer is still null after CreateErrorInput, which wrote to the member, so it
        // has to be read again.
        accuracy = kind == kUpper ? mMaxAccuracyInput : mMinAccuracyInput;
    }
    return accuracy;
}

void ZDataInput::InitAccuracyFromSource()
{
    if (mSource == nullptr) {
        return;
    }
    // Copies the source's settings into the local mirrors, which the setters can then change
    // without touching the source. Slots 0 to 2 cover the types that have a stored value.
    mAccuracyType = mSource->GetAccuracyType();
    for (int32_t type = 0; type < 3; ++type) {
        mMinAccuracy[type] = mSource->GetMinAccuracy(type);
        mMaxAccuracy[type] = mSource->GetMaxAccuracy(type);
    }
    mMinAccuracySourceToken = mSource->GetMinAccuracySourceToken();
    mMaxAccuracySourceToken = mSource->GetMaxAccuracySourceToken();
    if (mMinAccuracyInput == nullptr) {
        mMinAccuracyInput = NewErrorInput();
        CopyChainTo(*mMinAccuracyInput);
    }
    CreateErrorInput(kUpper);
}

// An attached source answers before the local mirror. The error calculations below read
// mAccuracyType instead, so the two can differ after SetAccuracyType.
int32_t ZDataInput::GetAccuracyType() const
{
    return mSource != nullptr ? mSource->GetAccuracyType() : mAccuracyType;
}

void ZDataInput::SetAccuracyType(int32_t type)
{
    const int32_t old = mAccuracyType;
    mAccuracyType = type;
    // The new type is stored before the owner is told, so an owner that reads the settings back
    // sees the new state. Setting the same type again sends nothing.
    if (type != old) {
        NotifyErrorOptions(true, 0, 0.0, type);
    }
}

// Reads the accuracy from the source and not from the local mirror, and converts it from the
// source's base unit to the source's current unit with a temporary converter.
double ZDataInput::GetSourceAccuracyValue(int32_t type, int32_t kind) const
{
    if (mSource == nullptr || !IsKind(kind)) {
        return 0.0;
    }
    ZStoredValue value(kind == kLower ? mSource->GetMinAccuracy(type) : mSource->GetMaxAccuracy(type));
    ZUnitConverter converter;
    converter.SetBaseUnit(mSource->GetBaseUnit());
    converter.SetConverterUnit(mSource->GetUnit());
    converter.ConvertFromBaseUnit(value);
    return value.GetValue();
}

double ZDataInput::GetAccuracyValue(int32_t kind) const
{
    // Type 0 uses the source's default accuracy, the same for both sides, so the kind is not even
    // checked here. An imaginary result becomes NaN.
    if (mSource != nullptr && mAccuracyType == 0) {
        ZStoredValue value(mSource->GetDefaultAccuracy());
        ZUnitConverter converter;
        converter.SetBaseUnit(mSource->GetBaseUnit());
        converter.SetConverterUnit(mSource->GetUnit());
        converter.ConvertFromBaseUnit(value);
        return value.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : value.GetValue();
    }
    // Guards the array access below. The per-point type 3 also ends here with 0.0, because its
    // errors have no single value.
    if (mAccuracyType < 0 || mAccuracyType > 2 || !IsKind(kind)) {
        return 0.0;
    }
    return kind == kUpper ? mMaxAccuracy[mAccuracyType] : mMinAccuracy[mAccuracyType];
}

void ZDataInput::SetAccuracyValue(int32_t kind, double value)
{
    double old = 0.0;
    if (IsKind(kind) && mAccuracyType >= 0 && mAccuracyType <= 2) {
        // The slot belongs to the current accuracy type: with type 2 and kUpper, mMaxAccuracy[2]
        // is written. The type therefore has to be set before the value.
        double& slot = kind == kUpper ? mMaxAccuracy[mAccuracyType] : mMinAccuracy[mAccuracyType];
        old = slot;
        slot = value;
    }
    // A value set by hand ends the following of the source; ReloadAccuracyFromSource turns it on
    // again.
    mFollowSourceAccuracy = false;
    if (Differs(value, old)) {
        NotifyErrorOptions(true, kind, value, mAccuracyType);
    }
}

// Returns the length of the error bar as a magnitude, so a negative accuracy gives the same bar as
// a positive one. NaN can come back and has to be expected by the caller.
double ZDataInput::GetErrorAt(uint32_t index, int32_t kind) const
{
    if (mAccuracyType == kPerPoint) {
        const ZDataInput* accuracy = kind == kUpper   ? mMaxAccuracyInput
                                     : kind == kLower ? mMinAccuracyInput
                                                      : nullptr;
        ZStoredValue value;
        // A missing accuracy input, a failed read and an empty point all mean no error at this
        // point, not a failure of the whole curve.
        if (accuracy == nullptr || accuracy->GetValue(index, value) != DataErrorCode::NoError ||
            value.IsEmpty()) {
            return 0.0;
        }
        return value.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : std::fabs(value.GetValue());
    }
    double error = IsKind(kind) ? GetAccuracyValue(kind) : 0.0;
    if (mAccuracyType == 1) {
        ZStoredValue value;
        GetValue(index, value);
        // Type 1 is a percentage of the reading: an accuracy of 2 at a reading of -50 gives 2 * 50
        // * 0.01 = 1.
        error = error * std::fabs(value.GetRealOrNaN()) * 0.01;
    }
    return std::fabs(error);
}

// Asks the source for its current token, whereas GetLocalAccuracySourceToken returns the mirror
// that SetAccuracySourceToken may have changed.
ZDataToken ZDataInput::GetAccuracySourceToken(int32_t kind) const
{
    if (mSource == nullptr) {
        return ZDataToken();
    }
    return kind == kUpper ? mSource->GetMaxAccuracySourceToken() : mSource->GetMinAccuracySourceToken();
}

ZDataToken ZDataInput::GetLocalAccuracySourceToken(int32_t kind) const
{
    if (kind == kUpper) {
        return mMaxAccuracySourceToken;
    }
    return kind == kLower ? mMinAccuracySourceToken : ZDataToken();
}

void ZDataInput::SetAccuracySourceToken(const ZDataToken& token, int32_t kind)
{
    // Taken as a copy before the member is overwritten, because the comparison at the end needs
    // the previous token.
    const ZDataToken old = GetLocalAccuracySourceToken(kind);
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* source =
        repository != nullptr ? repository->GetDataSource(token.GetDataSourceID()) : nullptr;
    QUuid dataSetId = token.GetDataSetID();
    if (IsKind(kind)) {
        (kind == kUpper ? mMaxAccuracySourceToken : mMinAccuracySourceToken) = token;
        ZDataInput* accuracy = GetErrorInput(kind);
        // A token may name a source without a data set. The owner then chooses one, and the choice
        // goes to the accuracy input while the stored token keeps its null ID.
        if (dataSetId.isNull() && mOwner != nullptr) {
            dataSetId = mOwner->ChooseErrorDataSet(mIndex, kind, token);
        }
        accuracy->SetDataSource(source, dataSetId, false);
        mFollowSourceAccuracy = false;
    }
    // Compares the resolved data set ID, so a set chosen by the owner counts as a change against
    // an old token that named none.
    if (token.GetDataSourceID() != old.GetDataSourceID() || dataSetId != old.GetDataSetID() ||
        token.GetUnitType() != old.GetUnitType()) {
        NotifyErrorOptions(true, kind, 0.0, mAccuracyType);
    }
}

void ZDataInput::ReloadAccuracyFromSource()
{
    if (mSource == nullptr) {
        return;
    }
    mAccuracyType = mSource->GetAccuracyType();
    for (int32_t type = 0; type < 3; ++type) {
        mMinAccuracy[type] = mSource->GetMinAccuracy(type);
    }
    mMinAccuracySourceToken = mSource->GetMinAccuracySourceToken();
    for (int32_t type = 0; type < 3; ++type) {
        mMaxAccuracy[type] = mSource->GetMaxAccuracy(type);
    }
    mMaxAccuracySourceToken = mSource->GetMaxAccuracySourceToken();
    if (mAccuracyType == kPerPoint) {
        // Work from copies: SetAccuracySourceToken writes these same members and may call the
        // owner before the second token is used.
        const ZDataToken upper = mMaxAccuracySourceToken;
        const ZDataToken lower = mMinAccuracySourceToken;
        SetAccuracySourceToken(upper, kUpper);
        SetAccuracySourceToken(lower, kLower);
    }
    // Must come after the token calls, since SetAccuracySourceToken clears this flag.
    mFollowSourceAccuracy = true;
    // Sent once for the whole reload, even if the source's settings turn out to be equal to the
    // old ones.
    NotifyErrorOptions(false, 0, 0.0, mAccuracyType);
}

void ZDataInput::SetErrorBarsVisible(bool visible)
{
    if (visible == mErrorBarsVisible) {
        return;
    }
    mErrorBarsVisible = visible;
    NotifyErrorOptions(false, 0, 0.0, mAccuracyType);
}

// ---- statistics ----

ZDataStats* ZDataInput::EnsureDataStats()
{
    // Created on first use, except for an info-only input, which gets null; callers test for that.
    // The handler is added together with the object, so it is registered once per lifetime and
    // DeleteDataStats must remove it.
    if (mDataStats == nullptr && !mInfoOnly) {
        mDataStats = new ZDataStats();
        mStatsChangedEvent.AddHandler(MakeDelegate(this, &ZDataInput::OnDataStats));
    }
    return mDataStats;
}

void ZDataInput::EnableDataStats(ZData::IDataRead* partner)
{
    if (ZDataStats* stats = EnsureDataStats()) {
        stats->SetDataRead(this, mIndex, partner);
    }
}

void ZDataInput::SetDataStatsBundle(ZData::IDataBundle* bundle)
{
    if (ZDataStats* stats = EnsureDataStats()) {
        stats->AttachBundle(bundle);
    }
}

void ZDataInput::SetDataStatsOption(int32_t option)
{
    // Acts on existing statistics only and does not create them, unlike the suspend and bundle
    // setters. Any nonzero option includes the marked values.
    if (mDataStats != nullptr) {
        mDataStats->SetIncludeMarkedValues(option != 0);
    }
}

void ZDataInput::SetDataStatsSuspended(bool suspended)
{
    if (ZDataStats* stats = EnsureDataStats()) {
        stats->SetSuspended(suspended);
    }
}

void ZDataInput::DeleteDataStats()
{
    if (mDataStats == nullptr) {
        return;
    }
    // The handler goes first, so OnDataStats is no longer registered while the object is
    // destroyed. Clearing the pointer lets EnsureDataStats build a new object and register again.
    mStatsChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataStats));
    delete mDataStats;
    mDataStats = nullptr;
}

void ZDataInput::StopDataStats()
{
    if (mDataStats != nullptr) {
        mDataStats->DeleteCalculation();
    }
}

void ZDataInput::ReleaseDataStatsPartner(const ZData::IDataRead* partner)
{
    // Acts only if the given read is the one in use, so releasing a former partner does not
    // disturb the present one. The statistics then continue with this input alone.
    if (mDataStats != nullptr && partner != nullptr && mDataStats->GetSecondRead() == partner) {
        mDataStats->SetDataRead(this, mIndex, nullptr);
    }
}

void ZDataInput::RecalculateDataStats()
{
    ResetDataStats();
}

void ZDataInput::HoldDataStats()
{
    if (mDataStats != nullptr) {
        mDataStats->HoldCalculation();
    }
}

void ZDataInput::ResetDataStats()
{
    if (mDataStats != nullptr) {
        mDataStats->StartCalculation(ZDataStatsRequestKind::Full, QString());
    }
}

void ZDataInput::StartDataStats()
{
    if (mDataStats != nullptr) {
        mDataStats->StartCalculation(ZDataStatsRequestKind::Full,
                                     mSource != nullptr ? mSource->GetLongName() : QString());
    }
}

void ZDataInput::FillDataSetState(ZDataStatsResult& result) const
{
    // Without a data set the flags and the ID in the result are left as they were.
    if (mDataSet == nullptr) {
        return;
    }
    // Streaming stands for a replay that runs or records, collecting for a live recording.
    // OnDataStats treats either one as data that is still moving.
    result.mStreaming = mDataSet->IsReplayActive() || mDataSet->IsReplayRecording();
    result.mCollecting = mDataSet->IsLiveRecording();
    result.mDataSetID = mDataSet->GetDataSetID();
}

// Existing statistics that are complete are reported to the owner at once, within this call.
// Otherwise the answer arrives later through OnDataStats, so callers cannot rely on having it on
// return.
void ZDataInput::RequestDataStats()
{
    if (mDataStats != nullptr) {
        mDataStats->DeliverPendingReport();
        ZData::ZDataStatsEventArgs args;
        mDataStats->GetResult(args.mResult);
        if (!args.mResult.mComplete) {
            return; // the result comes through OnDataStats when it is ready
        }
        args.mResult.mInputIndex = mIndex;
        FillDataSetState(args.mResult);
        if (mOwner != nullptr) {
            mOwner->OnInputStatsChanged(*this, args);
        }
        return;
    }
    // First request: the read has to be attached before the calculation is started. An info-only
    // input gets no statistics object and the request ends here.
    if (ZDataStats* stats = EnsureDataStats()) {
        stats->SetDataRead(this, mIndex, nullptr);
        stats->StartCalculation(ZDataStatsRequestKind::Full,
                                mSource != nullptr ? mSource->GetLongName() : QString());
    }
}

void ZDataInput::GetDataStats(ZDataStatsResult& result) const
{
    // Start from an empty result, so nothing from the caller's earlier use survives in a branch
    // that fills only some fields.
    result = ZDataStatsResult();
    if (mDataSet != nullptr && CanEdit()) {
        if (mDataStats != nullptr) {
            mDataStats->GetResult(result);
        }
        FillDataSetState(result);
        // While the owner is still aligning, the data counts as streaming even if the data set
        // itself is at rest.
        result.mStreaming = result.mStreaming || (mOwner != nullptr && !mOwner->IsAlignmentIdle());
    } else if (mSingleValue != nullptr) {
        if (mDataStats != nullptr) {
            mDataStats->GetResult(result);
        }
    } else if (SourceType() == DataMeasSourceType::Index && !mInfoOnly && mMeasurement != nullptr) {
        // The index measurement's values are 0 to n - 1: their statistics need no calculation.
        const QUuid id = mMeasurement->GetDefaultLatestDataSetID();
        ZData::IDataInfo* info = mMeasurement->GetDataInfo(id);
        ZData::IDataRead* read = info != nullptr ? info->GetDataRead() : nullptr;
        const double n = read != nullptr ? read->GetCount() : 0;
        result.mComplete = true;
        result.mPercent = 100;
        result.mDataSetID = id;
        if (result.mStatistics.size() > 8) {
            // For n = 5 the first three entries are 0, 4 and 2 (minimum, maximum and mean), and
            // the fifth is the count 5. Since n is a double, n = 4 gives a mean of 1.5 and not 1.
            const double entries[7] = {0.0, n - 1, (n - 1) * 0.5, 0.0, n, 0.0, 0.0};
            for (int i = 0; i < 7; ++i) {
                result.mStatistics[i] = ZPhysicalQuantity(entries[i], UnitCode::Unitless);
            }
        }
    }
    result.mInputIndex = mIndex;
}

uint32_t ZDataInput::GetStatsRange(ZStoredValue& minimum, ZStoredValue& maximum, bool& missing) const
{
    if (mDataStats != nullptr) {
        ZDataStatsResult result;
        GetDataStats(result);
        // The size is checked before slots 0 and 1, minimum and maximum, are read. Completeness is
        // not required, so the range may come from a calculation still in progress.
        if (result.mStatistics.size() == ZDataStatsResult::kStatisticsCount &&
            result.mStatistics[0].IsValid() && result.mStatistics[1].IsValid()) {
            minimum = result.mStatistics[0].GetValue();
            maximum = result.mStatistics[1].GetValue();
            missing = false;
            return DataErrorCode::NoError;
        }
    }
    // On failure both outputs are cleared and missing is set, so an old range cannot be mistaken
    // for a current one.
    minimum.Clear();
    maximum.Clear();
    missing = true;
    return DataErrorCode::ValueNotFound;
}

void ZDataInput::OnDataStats(ZData::IDataRead&, ZData::ZDataStatsEventArgs& args)
{
    // A report that arrives after DeleteDataStats has cleared the pointer is ignored.
    if (mDataStats == nullptr) {
        return;
    }
    ZDataStatsResult& result = args.mResult;
    FillDataSetState(result);
    result.mInputIndex = mIndex;
    mDataStats->GetResult(result);
    if (result.mStreaming || result.mCollecting) {
        // While data still moves, a finished calculation covers only a snapshot, so it is passed
        // on as incomplete.
        result.mComplete = false;
    }
    // A complete result of data that no longer moves is held: the worker goes idle until the data or
    // the request change, instead of computing the same statistics again.
    if (!result.mStreaming && !result.mCollecting && result.mComplete && !result.mHasSelection) {
        mDataStats->HoldCalculation();
    }
    if (mOwner != nullptr) {
        // The owner is called last, so it receives the result with the input index and the
        // completeness already adjusted.
        mOwner->OnInputStatsChanged(*this, args);
    }
}
