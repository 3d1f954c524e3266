// Reads and queries of one input.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "core/values/IUnitInfoSource.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/analysis/ZDataStats.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/bundles/ZRecoverableDataListener.h"
#include "data/sets/ZDataSet.h"

#include <algorithm>
#include <cmath>

namespace {

// The code most uint32_t reads here return for an index without an input. They do not write their
// out parameters then, so a caller must look at the code before using them.
constexpr uint32_t kBadInput = DataErrorCode::InputIndexInvalid;

// Lets callers pass the result of GetInputAt straight in: a bad index and an input without a
// source both come out as null.
ZData::IDataSource* SourceOf(const ZDataInput* input)
{
    return input != nullptr ? input->GetDataSource() : nullptr;
}

// The source's type, 0 without a source.
int32_t InputSourceTypeOf(const ZDataInput* input)
{
    const ZData::IDataSource* source = SourceOf(input);
    return source != nullptr ? source->GetDataSourceType() : 0;
}

// The source as the interface its type stands for; null for a source of another type.
template <class Interface> Interface* SourceAs(const ZDataInput* input, bool (*isType)(int))
{
    // The type number is checked before the cast, so a source that implements the interface but
    // reports another type still gives null. The cast is dynamic, so a matching type on an object
    // without the interface gives null as well.
    ZData::IDataSource* source = SourceOf(input);
    return source != nullptr && isType(source->GetDataSourceType()) ? dynamic_cast<Interface*>(source)
                                                                    : nullptr;
}

// Gives the single type comparison the function pointer shape that SourceAs takes.
bool IsCalculationType(int type)
{
    return type == DataMeasSourceType::Calculation;
}

// The quick calculation on the input, or null.
const ZQuickCalcAdapter* QuickCalcOf(const ZDataInput* input)
{
    // The cast is unchecked and relies on the adapter type: whatever is found under QuickCalc has
    // to be a ZQuickCalcAdapter.
    return static_cast<const ZQuickCalcAdapter*>(
        ZDataBundle::FindInputAdapter(input, DataAdapterType::QuickCalc));
}

// Returns 0.0 both when the chain has no adapter of that type and when the adapter's offset is
// zero; HasInputOffset tells the two apart for the Offset type. The type passed in must belong to
// a ZAdapterOffset, as the cast below is unchecked.
double OffsetOf(const ZDataInput* input, int32_t type)
{
    const auto* adapter = static_cast<const ZAdapterOffset*>(ZDataBundle::FindInputAdapter(input, type));
    return adapter != nullptr ? adapter->GetOffset() : 0.0;
}

} // namespace

// An input without a source counts as hidden, as in IsInputSourceHidden, and a bundle without
// inputs gives true.
bool ZDataBundle::AreAllInputSourcesHidden() const
{
    return std::all_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* input) {
        const ZData::IDataSource* source = SourceOf(input);
        return source == nullptr || source->IsHidden();
    });
}

bool ZDataBundle::HasInputForToken(const ZDataToken& token, uint32_t flags) const
{
    return FindInputByToken(token, flags) != nullptr;
}

// True as soon as one input's data info reports a live recording. Inputs that are info only are
// skipped before their data info is asked for.
bool ZDataBundle::AnyInputDataSetMarked() const
{
    return std::any_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* input) {
        const ZData::IDataInfo* info = input->IsInfoOnly() ? nullptr : input->GetDataInfo();
        return info != nullptr && info->IsLiveRecording();
    });
}

// Same walk as AnyInputDataSetMarked, but it asks for an active replay.
bool ZDataBundle::AnyInputDataSetFlagged() const
{
    return std::any_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* input) {
        const ZData::IDataInfo* info = input->IsInfoOnly() ? nullptr : input->GetDataInfo();
        return info != nullptr && info->IsReplayActive();
    });
}

// ---- values ----

uint32_t ZDataBundle::GetInputValueText(uint32_t input, uint32_t row, ZStoredString& out) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetText(row, out) : kBadInput;
}

uint32_t ZDataBundle::GetInputValue(uint32_t input, uint32_t row, ZStoredValue& out) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetValue(row, out) : kBadInput;
}

uint32_t ZDataBundle::GetInputValueTexts(uint32_t input, uint32_t first, uint32_t& n,
                                         std::vector<ZStoredString>& out) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        // The count is zeroed on a bad index so that a caller looping over n reads no rows. The
        // vector is not cleared here and may still hold earlier texts.
        n = 0;
        return DataErrorCode::InputIndexInvalid;
    }
    return target->GetTexts(first, n, out);
}

uint32_t ZDataBundle::GetInputValues(uint32_t input, uint32_t first, uint32_t& n,
                                     std::vector<ZStoredValue>& out) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        // As in GetInputValueTexts, n is what tells the caller that nothing was read; out keeps
        // its old contents.
        n = 0;
        return DataErrorCode::InputIndexInvalid;
    }
    return target->GetValues(first, n, out);
}

// A bad index is ignored without a report, since a prefetch returns nothing to the caller.
void ZDataBundle::PrefetchInputValues(uint32_t input, uint32_t first, uint32_t n) const
{
    if (const ZDataInput* target = GetInputAt(input)) {
        target->PrefetchValues(first, n);
    }
}

// On a bad index allEmpty is not written, so the returned code has to be checked before the flag
// is used.
uint32_t ZDataBundle::AreInputValuesEmpty(uint32_t input, uint32_t first, uint32_t n, bool& allEmpty) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->AreValuesEmpty(first, n, allEmpty) : kBadInput;
}

// A count of 0 can mean an empty input or an index without one.
uint32_t ZDataBundle::GetInputValueCount(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetCount() : 0;
}

// ---- the input's connection ----

bool ZDataBundle::AddInputAdapter(uint32_t input, ZDataAdapter* adapter)
{
    ZDataInput* target = GetInputAt(input);
    // Both are checked before anything is linked, so a false from here leaves the chain and the
    // adapter as they were.
    if (target == nullptr || adapter == nullptr) {
        return false;
    }
    target->AddUpstreamAdapter(adapter);
    // Success is read from the adapter itself: once it is linked into the chain it has a
    // downstream neighbour.
    return adapter->GetDownstream() != nullptr;
}

bool ZDataBundle::InputHasSource(uint32_t input) const
{
    return SourceOf(GetInputAt(input)) != nullptr;
}

// A missing input or source counts as hidden, so a caller that needs to know whether there is a
// source must ask InputHasSource.
bool ZDataBundle::IsInputSourceHidden(uint32_t input) const
{
    const ZData::IDataSource* source = SourceOf(GetInputAt(input));
    return source == nullptr || source->IsHidden();
}

bool ZDataBundle::DoesInputSourceTrackRuns(uint32_t input) const
{
    const ZData::IDataSource* source = SourceOf(GetInputAt(input));
    return source != nullptr && source->GetDataSetsTrackRuns();
}

bool ZDataBundle::IsInputSourceVirtual(uint32_t input) const
{
    // A virtual sensor measurement mirrors a real one.
    const ZData::ISensorMeasurement* sensor = GetInputSensorMeasurement(input);
    // Sources that are not sensor measurements arrive here as null and give false.
    return sensor != nullptr && !sensor->GetRealMeasurementID().isNull();
}

// Connected here means that the input can be edited, not that it has a source; InputHasSource
// answers the latter.
bool ZDataBundle::IsInputConnected(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr && target->CanEdit();
}

bool ZDataBundle::IsInputSorted(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    // An input that cannot be edited or that has reference caches is reported as unsorted whatever
    // its data says, so false does not prove that the values are out of order.
    if (target == nullptr || !target->CanEdit() || target->HasReferenceCaches()) {
        return false;
    }
    const ZData::IDataInfo* info = target->GetDataInfo();
    return info != nullptr && info->IsDependentIncreasing();
}

uint32_t ZDataBundle::GetInputDisplayRange(uint32_t input, double& minimum, double& maximum) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetDisplayRange(minimum, maximum) : kBadInput;
}

uint32_t ZDataBundle::GetInputLiveValue(uint32_t input, ZStoredValue& value, ZStoredValue& reference) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetLiveValue(value, reference) : kBadInput;
}

uint32_t ZDataBundle::GetInputStatsRange(uint32_t input, ZStoredValue& minimum, ZStoredValue& maximum,
                                         bool& missing) const
{
    // Both ends are reset before the index is checked, so a bad index cannot leave a range from an
    // earlier call in them. The missing flag is not reset here.
    minimum = ZStoredValue();
    maximum = ZStoredValue();
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetStatsRange(minimum, maximum, missing) : kBadInput;
}

// ---- tokens ----

ZDataToken ZDataBundle::GetInputRecoverableToken(uint32_t input, bool recover) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return ZDataToken();
    }
    // Without recover the token is returned exactly as the input has it, gaps included. With
    // recover the gaps are filled below in a fixed order: source, then data set, then unit.
    ZDataToken token = target->GetDataToken();
    if (!recover) {
        return token;
    }
    // Remembers the listener that last filled a gap, because the unit is taken from that one. It
    // stays null when nothing was recovered, and then the unit is left alone.
    const ZRecoverableDataListener* used = nullptr;
    // The newest listener of the input that waits for that kind of loss (of that source, when known).
    auto newest = [this, input](int32_t mode, const QUuid& sourceId) -> const ZRecoverableDataListener* {
        // CreateRecoveryListener appends to the list, so walking it backwards meets the latest
        // loss first.
        for (auto it = mListeners.rbegin(); it != mListeners.rend(); ++it) {
            const ZRecoverableDataListener* listener = *it;
            // A null sourceId matches listeners of whatever source, but a listener without a
            // source is passed over, as its EUID is read here and by the caller below.
            if (listener->GetInputIndex() == static_cast<int32_t>(input) && listener->GetMode() == mode &&
                listener->GetSource() != nullptr &&
                (sourceId.isNull() || listener->GetSource()->GetEUID() == sourceId)) {
                return listener;
            }
        }
        return nullptr;
    };
    if (token.GetDataSourceID().isNull()) {
        if (const ZRecoverableDataListener* listener =
                newest(ZRecoverableDataListener::DataSource, QUuid())) {
            const ZData::IDataSource* source = listener->GetSource();
            // The token is built anew so that source id and source type change together; the data
            // set id and unit it already had are carried over.
            token = ZDataToken(source->GetEUID(), token.GetDataSetID(),
                               static_cast<uint32_t>(source->GetDataSourceType()), token.GetUnitType());
            used = listener;
        }
    }
    // Runs after the source step, so a source id recovered there limits the search here. If both
    // ids are null and the listeners hold source S and later data set D of S, the first step gives
    // S and this one D. While the source is still unknown no data set is looked for, as it could
    // belong to another source.
    if (token.GetDataSetID().isNull() && !token.GetDataSourceID().isNull()) {
        if (const ZRecoverableDataListener* listener =
                newest(ZRecoverableDataListener::DataSet, token.GetDataSourceID())) {
            token.SetDataSetID(listener->GetDataSetId());
            used = listener;
        }
    }
    // A unit already in the token wins, and -1 marks a listener without a saved unit. When both
    // steps above found a listener, the data set's listener supplies the unit, as it was stored
    // last.
    if (used != nullptr && token.GetUnitType() == UnitCode::None && used->GetSavedUnit() != -1) {
        WriteTokenUnit(token, used->GetSavedUnit());
    }
    return token;
}

// Returns the input's token as the input reports it. GetInputDataToken passes the input through
// GetInputDataTokenOf instead, so the two are not interchangeable.
ZDataToken ZDataBundle::GetInputDataTokenAt(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetDataToken() : ZDataToken();
}

ZDataToken ZDataBundle::GetInputDataToken(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? GetInputDataTokenOf(target) : ZDataToken();
}

ZDataToken ZDataBundle::GetInputSourceToken(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    const ZData::IDataSource* source = SourceOf(target);
    if (source == nullptr) {
        return ZDataToken();
    }
    // Starts from the source's own token, not the input's, and then adapts two parts to this
    // input: the source id for time axes and the unit.
    ZDataToken token = source->GetDataToken();
    // A bundle's own time axis stands for the common one.
    if (dynamic_cast<const ZData::IIndependentMeasurement*>(source) != nullptr) {
        token.SetDataSourceID(GetInputDataTokenOf(target).GetDataSourceID());
    }
    // The source's unit is replaced by the one this input shows, which differs when a converter
    // sits in the chain.
    WriteTokenUnit(token, GetInputUnit(input));
    return token;
}

// ---- units and names ----

UnitType ZDataBundle::GetInputUnit(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return UnitCode::None;
    }
    // The chain's converter shows the unit values are read in; a single value converts past the chain.
    const auto* converter =
        static_cast<const ZUnitConverterAdapter*>(FindInputAdapter(target, DataAdapterType::UnitConverter));
    // With a converter set to millimetres over an input whose own unit is metres, the answer is
    // millimetres. Without a converter the input's own unit is the answer.
    return converter != nullptr ? converter->GetConverter().GetConverterUnit() : target->GetUnit();
}

QString ZDataBundle::GetInputUnitString(uint32_t input) const
{
    const UnitType unit = GetInputUnit(input);
    const ZData::IDataSource* source = SourceOf(GetInputAt(input));
    // A custom unit has its name at the source, so it cannot be looked up by its code alone.
    // Without a source the general lookup below is used even for Custom.
    if (unit == UnitCode::Custom && source != nullptr) {
        return source->GetUnitName();
    }
    return GetLocalizedUnitName(unit);
}

QString ZDataBundle::GetInputName(uint32_t input, int32_t kind, uint32_t flags) const
{
    const ZDataInput* target = GetInputAt(input);
    const ZData::IDataSource* source = SourceOf(target);
    if (source == nullptr) {
        return QString();
    }
    const QString name = source->GetName(kind, flags);
    // Bit 4 of flags asks for the quick calculation to be worked into the name. The same flags
    // also go to the source's GetName above, so a change to these bits affects both.
    const ZQuickCalcAdapter* quickCalc = (flags & 4u) != 0 ? QuickCalcOf(target) : nullptr;
    return quickCalc != nullptr ? ZQuickCalcAdapter::BuildQuickCalcName(quickCalc->GetKind(), name, false)
                                : name;
}

// Dresses up a text supplied by the caller: bit 1 adds the channel, bit 4 the quick calculation.
// The channel goes in first, so with flags 5, text Force and channel 2, the name builder receives
// "Force, Ch 2".
QString ZDataBundle::DecorateInputName(uint32_t input, const QString& text, uint32_t flags) const
{
    const ZDataInput* target = GetInputAt(input);
    const ZData::IDataSource* source = SourceOf(target);
    QString decorated = text;
    if ((flags & 1u) != 0 && source != nullptr) {
        const QString channel = source->GetChannelLabel();
        if (!channel.isEmpty()) {
            // Both places are filled by one arg call, so a percent mark and digit inside the text
            // are not taken for a placeholder.
            decorated = QStringLiteral("%1, Ch %2").arg(text, channel);
        }
    }
    // An empty text stays empty instead of becoming a bare quick calculation name.
    const ZQuickCalcAdapter* quickCalc =
        (flags & 4u) != 0 && !decorated.isEmpty() ? QuickCalcOf(target) : nullptr;
    return quickCalc != nullptr
               ? ZQuickCalcAdapter::BuildQuickCalcName(quickCalc->GetKind(), decorated, false)
               : decorated;
}

QString ZDataBundle::GetInputUnitText(uint32_t input, uint32_t flags) const
{
    const QString unit = GetInputUnitString(input);
    const ZQuickCalcAdapter* quickCalc = (flags & 4u) != 0 ? QuickCalcOf(GetInputAt(input)) : nullptr;
    // The last argument is true for a unit and false for a name; GetInputName and
    // DecorateInputName pass false.
    return quickCalc != nullptr ? ZQuickCalcAdapter::BuildQuickCalcName(quickCalc->GetKind(), unit, true)
                                : unit;
}

ZDataSymbol ZDataBundle::GetInputDataSymbol(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return ZDataSymbol();
    }
    // The data set's symbol comes first, then the input's own, then the one from the data info;
    // the first that exists is returned. An index without an input gives a default symbol.
    if (const ZDataSet* dataSet = target->GetDataSet()) {
        return dataSet->CopyOfSymbol();
    }
    // A single value carries its own symbol.
    if (ZDataSymbol symbol; target->GetSymbol(symbol)) {
        return symbol;
    }
    ZData::IDataInfo* info = target->GetDataInfo();
    return info != nullptr ? info->GetSymbol() : ZDataSymbol();
}

// Reads the width from the first parameter of the Smooth adapter's descriptor; 0 stands for a
// chain without that adapter.
int32_t ZDataBundle::GetInputSmoothingWidth(uint32_t input) const
{
    ZDataAdapterDescriptor descriptor;
    return GetInputAdapterDescriptor(input, DataAdapterType::Smooth, descriptor)
               ? descriptor.mParameter1.toInt()
               : 0;
}

// ---- number formatters and statistics ----

ZNumberFormatter ZDataBundle::GetInputNumberFormatter(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetNumberFormatter() : ZNumberFormatter();
}

// Asks the source directly, while GetInputNumberFormatter asks the input, which may not follow its
// source; see InputFollowsSourceFormatter.
ZNumberFormatter ZDataBundle::GetSourceNumberFormatter(uint32_t input) const
{
    const ZData::IDataSource* source = SourceOf(GetInputAt(input));
    return source != nullptr ? source->GetNumberFormatter() : ZNumberFormatter();
}

bool ZDataBundle::InputFollowsSourceFormatter(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr && target->FollowsSourceFormatter();
}

void ZDataBundle::GetInputStatistics(uint32_t input, ZDataStatsResult& result) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        // The result is reset so that figures from an earlier input are not shown for a bad index.
        result = ZDataStatsResult();
        return;
    }
    target->GetDataStats(result);
}

void ZDataBundle::GetInputStatisticsList(uint32_t input, QList<ZPhysicalQuantity>& out)
{
    // Cleared before the lookups, so a missing input or one without a statistics object yields an
    // empty list.
    out.clear();
    const ZDataInput* target = GetInputAt(input);
    if (ZDataStats* stats = target != nullptr ? target->GetDataStatsObject() : nullptr) {
        stats->GetStatisticsWithRange(out);
    }
}

void ZDataBundle::SetInputStatsSuspended(uint32_t input, bool suspended)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->SetDataStatsSuspended(suspended);
    }
}

// ---- the source's kind ----

bool ZDataBundle::IsInputSingleValueSource(uint32_t input) const
{
    // Without a source the type passed to the check is 0.
    return IsSingleValueSourceType(InputSourceTypeOf(GetInputAt(input)));
}

// A missing input gives false, but an existing input without a source gives true, since its type
// is 0.
bool ZDataBundle::IsInputSourceMissingOrMeasurement(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return false;
    }
    const int32_t type = InputSourceTypeOf(target);
    // This is an inclusive range over the type numbers, so it depends on their order: a type
    // inserted between the two ends counts as a measurement here.
    return type == 0 || (type >= DataMeasSourceType::SensorMeasurement &&
                         type <= DataMeasSourceType::TrialParameterCalculation);
}

// Plain means that the data info supports a data offset and that the chain has no quick
// calculation, smoothing or Offset adapter. Other adapters, such as a unit converter or OffsetC,
// do not count against it.
bool ZDataBundle::InputHasPlainChain(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    const ZData::IDataInfo* info = target != nullptr ? target->GetDataInfo() : nullptr;
    if (info == nullptr || !info->DependentSupportsDataOffset()) {
        return false;
    }
    for (const int32_t type :
         {DataAdapterType::QuickCalc, DataAdapterType::Smooth, DataAdapterType::Offset}) {
        if (FindInputAdapter(target, type) != nullptr) {
            return false;
        }
    }
    return true;
}

double ZDataBundle::GetInputZeroOffset(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return 0.0;
    }
    const ZData::IDataInfo* info = target->GetDataInfo();
    // The data info's offset is converted to the display unit; without a data info, zero takes the
    // same path.
    const double shown = target->ConvertToDisplayUnit(info != nullptr ? info->GetDependentDataOffset() : 0.0);
    // Infinities are turned into NaN, so callers have one value to test for an offset that cannot
    // be shown.
    return std::isfinite(shown) ? shown : std::nan("");
}

// True for an independent measurement of kind 2; a missing source or one of another class gives
// false.
bool ZDataBundle::IsInputDateTime(uint32_t input) const
{
    const auto* independent =
        dynamic_cast<const ZData::IIndependentMeasurement*>(SourceOf(GetInputAt(input)));
    return independent != nullptr && independent->GetIndependentKind() == 2;
}

// The time offset sits in an adapter of type OffsetC, separate from the Offset adapter that
// GetInputOffset reads, so a chain may hold both.
double ZDataBundle::GetInputTimeOffset(uint32_t input) const
{
    return OffsetOf(GetInputAt(input), DataAdapterType::OffsetC);
}

bool ZDataBundle::HasInputOffset(uint32_t input) const
{
    return FindInputAdapter(GetInputAt(input), DataAdapterType::Offset) != nullptr;
}

double ZDataBundle::GetInputOffset(uint32_t input) const
{
    return OffsetOf(GetInputAt(input), DataAdapterType::Offset);
}

uint32_t ZDataBundle::GetInputSourceType(uint32_t input) const
{
    return static_cast<uint32_t>(InputSourceTypeOf(GetInputAt(input)));
}

ZData::ISensorMeasurement* ZDataBundle::GetInputSensorMeasurement(uint32_t input) const
{
    return SourceAs<ZData::ISensorMeasurement>(GetInputAt(input), &IsSensorMeasurementSourceType);
}

ZData::ICalculationMeasurement* ZDataBundle::GetInputCalculationMeasurement(uint32_t input) const
{
    return SourceAs<ZData::ICalculationMeasurement>(GetInputAt(input), &IsCalculationType);
}

ZData::IUserEnteredDataMeasurement* ZDataBundle::GetInputUserEnteredMeasurement(uint32_t input) const
{
    return SourceAs<ZData::IUserEnteredDataMeasurement>(GetInputAt(input), &IsUserEnteredSourceType);
}

// Looks the source up in the repository by its EUID, where GetInputDataSource returns the pointer
// the input holds. Null comes back without a source or a repository.
ZData::IDataSource* ZDataBundle::GetInputSourceObject(uint32_t input) const
{
    const ZData::IDataSource* source = SourceOf(GetInputAt(input));
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    return source != nullptr && repository != nullptr ? repository->GetDataSource(source->GetEUID())
                                                      : nullptr;
}

ZData::ISingleValueDataSource* ZDataBundle::GetInputSingleValueSource(uint32_t input) const
{
    return SourceAs<ZData::ISingleValueDataSource>(GetInputAt(input), &IsSingleValueSourceType);
}

ZData::IDataSource* ZDataBundle::GetInputDataSource(uint32_t input) const
{
    return SourceOf(GetInputAt(input));
}

ZData::IDataInfo* ZDataBundle::GetInputDataInfo(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetDataInfo() : nullptr;
}

// ---- accuracy ----

uint32_t ZDataBundle::ResetInputAccuracy(uint32_t input)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return GetInputCount();
    }
    target->InitAccuracyFromSource();
    for (const int32_t kind : {0, 1}) {
        // The token is read from the input after InitAccuracyFromSource and written through the
        // bundle's setter, once for each of the two kinds.
        SetInputAccuracySourceToken(input, kind, target->GetAccuracySourceToken(kind));
    }
    // Setting the tokens made the input keep its own; it follows the source again.
    target->ReloadAccuracyFromSource();
    return 0;
}

// Here and in the two accuracy values below, 0.0 is also the answer for an index without an input,
// so it does not prove that an error of zero was set.
double ZDataBundle::GetInputErrorAt(uint32_t input, uint32_t index, int32_t kind) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetErrorAt(index, kind) : 0.0;
}

double ZDataBundle::GetInputSourceAccuracyValue(uint32_t input, int32_t type, int32_t kind) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetSourceAccuracyValue(type, kind) : 0.0;
}

double ZDataBundle::GetInputAccuracyValue(uint32_t input, int32_t kind) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetAccuracyValue(kind) : 0.0;
}

// Returns the token the input keeps locally. GetInputSourceAccuracyToken, despite the similar
// name, returns the one from GetAccuracySourceToken, which ResetInputAccuracy copies from.
ZDataToken ZDataBundle::GetInputAccuracySourceToken(uint32_t input, int32_t kind) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetLocalAccuracySourceToken(kind) : ZDataToken();
}

ZDataToken ZDataBundle::GetInputSourceAccuracyToken(uint32_t input, int32_t kind) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetAccuracySourceToken(kind) : ZDataToken();
}

int32_t ZDataBundle::GetInputAccuracyType(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetAccuracyType() : 0;
}

// The input's local setting, as opposed to GetInputAccuracyType; both give 0 for a bad index.
int32_t ZDataBundle::GetInputLocalAccuracyType(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetLocalAccuracyType() : 0;
}

ZNumberFormatter ZDataBundle::GetInputNumberFormatterFor(uint32_t input, int32_t kind)
{
    ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetNumberFormatterFor(kind) : ZNumberFormatter();
}

// The maximum error is kind 0 of the formatters handed out by GetInputNumberFormatterFor.
ZNumberFormatter ZDataBundle::GetInputMaxErrorNumberFormatter(uint32_t input)
{
    return GetInputNumberFormatterFor(input, 0);
}

bool ZDataBundle::AreInputErrorBarsVisible(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr && target->AreErrorBarsVisible();
}
