// The data input's queries about its source and chain (live value, units, intervals, frame) and the
// settings it passes on to its accuracy inputs.
#include "data/adapters/ZDataInput.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/ICalculationExpression.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/sets/ZDataSet.h"

namespace {

constexpr int32_t kUpper = 0;
constexpr int32_t kLower = 1;

} // namespace

// Returns null when the chain has no unit converter, so callers have to test the result. The
// const_cast is there because the search is called on a non-const object; the static_cast relies
// on the UnitConverter type code being reported by ZUnitConverterAdapter objects alone.
const ZUnitConverterAdapter* ZDataInput::ChainUnitConverter() const
{
    auto* self = const_cast<ZDataInput*>(this);
    return static_cast<const ZUnitConverterAdapter*>(
        self->FindAdapterByType(DataAdapterType::UnitConverter, true));
}

// Applies the chain's converter first and the input's own mConverter second. ToSourceUnit must
// stay the exact mirror of this order, or a value converted there and back would not return to its
// start.
void ZDataInput::ToDisplayUnit(ZStoredValue& value) const
{
    if (const ZUnitConverterAdapter* unit = ChainUnitConverter()) {
        unit->GetConverter().ConvertFromBaseUnit(value);
    }
    mConverter.ConvertFromBaseUnit(value);
}

void ZDataInput::ToSourceUnit(ZStoredValue& value) const
{
    // Undoes the last step of ToDisplayUnit first: mConverter, then the chain's converter.
    mConverter.ConvertToBaseUnit(value);
    if (const ZUnitConverterAdapter* unit = ChainUnitConverter()) {
        unit->GetConverter().ConvertToBaseUnit(value);
    }
}

uint32_t ZDataInput::GetLiveValue(ZStoredValue& value, ZStoredValue& reference) const
{
    QReadLocker lock(&mLock);
    // A measurement takes precedence over a single-value source. The error code it returns is
    // handed on unchanged.
    if (mMeasurement != nullptr) {
        const uint32_t code = mMeasurement->GetLiveValue(value, reference);
        // The two values are converted only on success; after a failure the caller gets them as
        // the measurement left them.
        if (code == DataErrorCode::NoError) {
            ToDisplayUnit(value);
            ToDisplayUnit(reference);
        }
        return code;
    }
    if (mSingleValue != nullptr) {
        const uint32_t code = GetLastValue(value);
        // A single value has no separate independent reading, so the value doubles as its own
        // reference.
        reference = value;
        return code;
    }
    return DataErrorCode::NoDataConnection;
}

uint32_t ZDataInput::GetDisplayRange(double& minimum, double& maximum) const
{
    QReadLocker lock(&mLock);
    // Without a source both outputs keep whatever the caller put in them, so the return code has
    // to be checked before they are used.
    if (mSource == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    ZStoredValue low(mSource->GetDefaultMinimumDisplayValue());
    ZStoredValue high(mSource->GetDefaultMaximumDisplayValue());
    // The source's default limits take the same route as data: through the adapter chain first,
    // then through this input's own unit.
    TransformValue(low);
    TransformValue(high);
    mConverter.ConvertFromBaseUnit(low);
    mConverter.ConvertFromBaseUnit(high);
    minimum = low.GetValue();
    maximum = high.GetValue();
    return DataErrorCode::NoError;
}

double ZDataInput::ConvertToSourceUnit(double value) const
{
    QReadLocker lock(&mLock);
    ZStoredValue stored(value);
    ToSourceUnit(stored);
    return stored.GetValue();
}

double ZDataInput::ConvertToDisplayUnit(double value) const
{
    QReadLocker lock(&mLock);
    ZStoredValue shown(value);
    ToDisplayUnit(shown);
    return shown.GetValue();
}

// Returns 0.0 for "no fixed interval": an info-only input, absent data info and irregular spacing
// all end there, so callers must not divide by the result unchecked.
double ZDataInput::GetSampleInterval() const
{
    QReadLocker lock(&mLock);
    const ZData::IDataInfo* info = mInfoOnly ? nullptr : GetDataInfo();
    return info != nullptr && info->HasFixedIndependentInterval() ? info->GetIndependentInterval() : 0.0;
}

bool ZDataInput::HasDependentInterval() const
{
    QReadLocker lock(&mLock);
    const ZData::IDataInfo* info = mInfoOnly ? nullptr : GetDataInfo();
    if (info == nullptr || !info->HasFixedDependentInterval()) {
        return false;
    }
    // One link that changes the quantity is enough to make the source's fixed step meaningless at
    // this input, so the whole upstream chain is walked.
    for (const ZDataAdapter* link = GetUpstream(); link != nullptr; link = link->GetUpstream()) {
        if (!link->KeepsSourceQuantity()) {
            return false;
        }
    }
    return true;
}

double ZDataInput::GetDependentInterval() const
{
    QReadLocker lock(&mLock);
    // HasDependentInterval takes the read lock again while it is already held here, so mLock has
    // to be a recursive lock. Its true result also guarantees that GetDataInfo is not null below.
    if (!HasDependentInterval()) {
        return 0.0;
    }
    // An interval is a difference: converting both ends keeps a unit's offset (degrees) out of it.
    ZStoredValue zero(0.0);
    ZStoredValue step(GetDataInfo()->GetDependentInterval());
    ToDisplayUnit(zero);
    ToDisplayUnit(step);
    // For a base step of 0.5 K shown in degrees Fahrenheit, zero becomes -459.67 and the step
    // -458.77, which gives 0.9. Converting the step alone would return -458.77.
    return step.GetValue() - zero.GetValue();
}

bool ZDataInput::HasFrameAdapter() const
{
    QReadLocker lock(&mLock);
    return const_cast<ZDataInput*>(this)->FindAdapterByType(DataAdapterType::Frame, true) != nullptr;
}

void ZDataInput::GetFrameRange(int32_t& first, int32_t& count, double* trigger) const
{
    QReadLocker lock(&mLock);
    // These defaults are the "no frame" answer: first is -1 and count is 0, and they stand unless
    // a frame adapter reports a usable range. The trigger pointer may be null.
    first = -1;
    count = 0;
    if (trigger != nullptr) {
        *trigger = 0.0;
    }
    const auto* frame = static_cast<const ZFrameAdapter*>(
        const_cast<ZDataInput*>(this)->FindAdapterByType(DataAdapterType::Frame, true));
    if (frame == nullptr) {
        return;
    }
    int32_t start = -1;
    int32_t end = -1;
    frame->GetFrameIndexes(start, end);
    // Both ends are inclusive, hence the + 1: start 10 and end 19 give first 10 and count 10. A
    // negative start or an end before the start counts as no frame.
    if (start >= 0 && end >= start) {
        first = start;
        count = end - start + 1;
        if (trigger != nullptr) {
            *trigger = frame->GetTriggerValue();
        }
    }
}

// For the two accuracy kinds this goes through GetErrorInput, which creates a missing accuracy
// input, so asking for a formatter can change the object. Other kinds get the input's own
// formatter.
ZNumberFormatter ZDataInput::GetNumberFormatterFor(int32_t kind)
{
    if (kind == kUpper || kind == kLower) {
        if (ZDataInput* accuracy = GetErrorInput(kind)) {
            return accuracy->GetNumberFormatter();
        }
    }
    return mNumberFormatter;
}

void ZDataInput::SetErrorInputsNumberFormatter(const ZNumberFormatter& formatter)
{
    // The two inputs are set together or not at all, so the upper and lower errors do not end up
    // formatted differently.
    if (mMinAccuracyInput == nullptr || mMaxAccuracyInput == nullptr) {
        return;
    }
    mMinAccuracyInput->SetNumberFormatter(formatter, false);
    mMaxAccuracyInput->SetNumberFormatter(formatter, false);
}

void ZDataInput::SetErrorInputsUnit(UnitType unit)
{
    for (ZDataInput* accuracy : {mMinAccuracyInput, mMaxAccuracyInput}) {
        if (accuracy == nullptr) {
            continue;
        }
        // The lock taken is the accuracy input's own, and for writing, because the converter
        // inside its chain is modified.
        QWriteLocker lock(&accuracy->mLock);
        auto* link = static_cast<ZUnitConverterAdapter*>(
            accuracy->FindAdapterByType(DataAdapterType::UnitConverter, true));
        if (link == nullptr) {
            continue;
        }
        ZUnitConverter& converter = link->GetConverter();
        // A unit that cannot be converted to the current one is ignored, so an accuracy input
        // measuring another quantity keeps its unit.
        if (converter.GetConverterUnit() != unit && AreUnitsConvertible(unit, converter.GetConverterUnit())) {
            converter.SetConverterUnit(unit);
        }
    }
}

void ZDataInput::RemoveErrorInputsAdapter(int32_t type)
{
    for (ZDataInput* accuracy : {mMaxAccuracyInput, mMinAccuracyInput}) {
        if (accuracy == nullptr) {
            continue;
        }
        QWriteLocker lock(&accuracy->mLock);
        // The search begins one link above the accuracy input, so the input itself can never be
        // the adapter that is removed and deleted.
        ZDataAdapter* upstream = accuracy->GetUpstream();
        ZDataAdapter* link = upstream != nullptr ? upstream->FindAdapterByType(type, true) : nullptr;
        if (link == nullptr) {
            continue;
        }
        // Unlink before deleting, so that the chain does not keep a pointer to freed memory. An
        // adapter the chain does not own is only unlinked and stays alive for its owner.
        link->RemoveFromChain();
        if (link->IsChainOwned()) {
            delete link;
        }
    }
}

int32_t ZDataInput::GetIndependentVariableType() const
{
    constexpr int32_t kIndexType = 2;
    if (mSingleValue != nullptr) {
        return kIndexType;
    }
    if (mMeasurement == nullptr) {
        return 0;
    }
    QUuid independentSource;
    // With a bound data set the question is put for that set's ID; otherwise the measurement
    // answers in general. The source ID it also reports is discarded.
    return mDataSet != nullptr
               ? mMeasurement->GetIndependentSource(mDataSet->GetDataSetID(), independentSource)
               : mMeasurement->GetIndependentSource(independentSource);
}

bool ZDataInput::IsDataSetTimeBased() const
{
    constexpr int32_t kTimeType = 1;
    // A single-value source yields 2 and an absent measurement 0, so neither is mistaken for time.
    return mMeasurement != nullptr && GetIndependentVariableType() == kTimeType;
}

bool ZDataInput::IsSourceReady() const
{
    const auto* calculation = dynamic_cast<const ZData::ICommonCalculationSource*>(mSource);
    // Only calculated sources can be unready. A null mSource also fails the cast and is reported
    // as ready, so this is no test for having a source.
    if (calculation == nullptr) {
        return true;
    }
    const ZCalculationSupport::ICalculationExpression* expression = calculation->GetExpression();
    return expression != nullptr && expression->IsValid(false);
}

ZData::IDataSource* ZDataInput::GetDataSetSource() const
{
    if (mSource == nullptr) {
        return nullptr;
    }
    const int32_t type = mSource->GetDataSourceType();
    // Types 200, 202 and 1000 through 1017 qualify; 201 does not. A new source type that holds
    // data sets has to be added here.
    const bool holdsDataSets = type == 200 || type == 202 || (type >= 1000 && type <= 1017);
    return holdsDataSets ? mSource : nullptr;
}

// The bound data set's symbol wins over that of a single-value source. On false the caller's
// symbol is left untouched.
bool ZDataInput::GetSymbol(ZDataSymbol& symbol) const
{
    if (mDataSet != nullptr) {
        symbol = mDataSet->GetSymbol();
        return true;
    }
    if (mSingleValue != nullptr) {
        symbol = mSingleValue->GetSymbol();
        return true;
    }
    return false;
}

QUuid ZDataInput::GetLatestDataSetID() const
{
    QReadLocker lock(&mLock);
    // A null ID means that no measurement is attached.
    return mMeasurement != nullptr ? mMeasurement->GetDefaultLatestDataSetID() : QUuid();
}
