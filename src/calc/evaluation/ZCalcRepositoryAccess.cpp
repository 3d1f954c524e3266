/*
 * Links the calculator to the data repository: it finds sources by id, creates and registers those
 * computed from a formula, sets or removes their expressions, and gathers the inputs that a
 * formula's nodes read. Lookups by id go through FindDataSource, where an absent repository gives
 * null, and the callers turn null into false, 0 or no action. Before a source is used as a
 * calculation, its type code is checked and then its interface is cast. Some questions the
 * repository can't answer go on to the calculation providers. A new source must be registered
 * before the functions that take an id can reach it.
 */
#include "calc/evaluation/ZCalcRepositoryAccess.h"

#include "calc/ICalcManagerServices.h"
#include "calc/ICalculationProvider.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcSymbol.h"
#include "data/api/ZCalcDataInput.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IRepository.h"

#include <functional>

namespace ZCalcRepositoryAccess {

namespace {

using Kind = DataMeasSourceType;
// With this generic type the unit is copied by name instead of by unit code; see CopyTypeAndUnit.
constexpr std::int32_t kCustomGenericType = 1000;
constexpr std::int32_t kAllDataSets = 13;

ZData::IRepository* Repository()
{
    return ZData::GetRepository();
}

// These three kinds share ICalculationMeasurement. Immediate calculations and model ranges also
// come from a formula but have interfaces of their own, so they are left out here and handled in
// ToCalculationSource.
bool IsCalculationMeasurementKind(std::int32_t kind)
{
    return kind == Kind::Calculation || kind == Kind::RunParameterCalculation ||
           kind == Kind::TrialParameterCalculation;
}

// The kind decides before the cast does, so a source of another kind gives null even if it
// implements the interface. The cast can give null as well, so callers test the result.
ZData::ICalculationMeasurement* ToCalculationMeasurement(ZData::IDataSource* source)
{
    if (source == nullptr || !IsCalculationMeasurementKind(source->GetDataSourceType()))
        return nullptr;
    return dynamic_cast<ZData::ICalculationMeasurement*>(source);
}

ZData::IModelRangeMeasurement* ToModelRange(ZData::IDataSource* source)
{
    if (source == nullptr || source->GetDataSourceType() != Kind::ModelRange)
        return nullptr;
    return dynamic_cast<ZData::IModelRangeMeasurement*>(source);
}

// The calculation face of the kinds computed from a formula, through each kind's own interface.
ZData::ICommonCalculationSource* ToCalculationSource(ZData::IDataSource* source)
{
    if (source == nullptr)
        return nullptr;
    const std::int32_t kind = source->GetDataSourceType();
    if (IsCalculationMeasurementKind(kind))
        return ToCalculationMeasurement(source);
    if (kind == Kind::ImmediateCalculation)
        return dynamic_cast<ZData::IImmediateCalculation*>(source);
    if (kind == Kind::ModelRange)
        return ToModelRange(source);
    // Other kinds, such as Kind::SensorMeasurement, end here, and callers treat them as having no
    // expression to set.
    return nullptr;
}

// A bad assignment counts too, so its symbol is still tied to the registered source in
// RegisterCalculationDataSource.
bool IsAssignment(const ZCalcNode* node)
{
    return node != nullptr && (node->mKind == kNodeAssignment || node->mKind == kNodeBadAssignment);
}

bool LongNameIs(const QUuid& id, const QString& name)
{
    const ZData::IDataSource* source = FindDataSource(id);
    return source != nullptr && source->GetLongName() == name;
}

// The data set a reference's DataSetId names: the repository's for a measurement, else a provider's.
QUuid DataSetIdOf(const QUuid& sourceId, const ZCalcNode* dataSet)
{
    QUuid id;
    ZData::IRepository* repository = Repository();
    if (repository != nullptr && repository->GetDataMeasurement(sourceId) != nullptr)
        return repository->GetDataSetID(sourceId, dataSet->mInteger, dataSet->mInteger2);
    // Reached when there is no repository or it has no such measurement. If no provider answers
    // either, id goes back as it stands.
    AskProviders([&](ICalculationProvider& provider) {
        return provider.GetDataSetIdByGroup(sourceId, dataSet->mInteger, dataSet->mInteger2, id);
    });
    return id;
}

} // namespace

// value is both argument and result. On false, for a null or unknown id or a unit the converter
// refuses, it keeps what the caller put in.
bool ConvertFromBaseUnit(const QUuid& sourceId, std::int32_t unitCode, double& value)
{
    const ZData::IDataSource* source = sourceId.isNull() ? nullptr : FindDataSource(sourceId);
    if (source == nullptr)
        return false;
    ZUnitConverter converter;
    if (converter.SetBaseUnit(source->GetBaseUnit()) != ZUnitConverter::Done ||
        converter.SetConverterUnit(static_cast<UnitType>(unitCode)) != ZUnitConverter::Done)
        return false;
    ZStoredValue converted(value);
    converter.ConvertFromBaseUnit(converted);
    value = converted.GetValue();
    return true;
}

ZData::ICommonCalculationSource* FindCalculationSource(const QUuid& id)
{
    return ToCalculationSource(FindDataSource(id));
}

// Providers are asked in the manager's order until one returns true; the ones after it are not
// asked. False means that there is no manager or that no provider took the question, so an ask
// callback must return true only when it has delivered its answer.
bool AskProviders(const std::function<bool(ICalculationProvider&)>& ask)
{
    const ICalcManagerServices* manager = CalcManagerServices();
    if (manager == nullptr)
        return false;
    // A copy, so that a provider that registers or leaves while asked does not upset the pass.
    const std::vector<ICalculationProvider*> providers = manager->ProvidersOfManager();
    for (ICalculationProvider* provider : providers) {
        if (provider != nullptr && ask(*provider))
            return true;
    }
    return false;
}

ZData::IDataSource* FindDataSource(const QUuid& id)
{
    ZData::IRepository* repository = Repository();
    return repository != nullptr ? repository->GetDataSource(id) : nullptr;
}

ZData::IDataSource* RestoreDataSource(const QUuid& id)
{
    // The undelete must come first: it reports only success, and the lookup then fetches the
    // source.
    return UndeleteDataSourceById(id) ? FindDataSource(id) : nullptr;
}

bool UndeleteDataSourceById(const QUuid& id)
{
    ZData::IRepository* repository = Repository();
    return repository != nullptr && repository->UndeleteDataSource(id);
}

// The repository has the first say; providers are asked only about ids it doesn't know.
bool GetDataSourceTypeOf(const QUuid& id, int& type)
{
    if (const ZData::IDataSource* source = FindDataSource(id)) {
        type = source->GetDataSourceType();
        return true;
    }
    return AskProviders([&](ICalculationProvider& provider) { return provider.GetSourceType(id, type); });
}

// sourceFlag is written on every path. A repository source that is not a measurement returns 0 but
// still reports its own flag.
int GetDataSetCountOf(const QUuid& id, bool& sourceFlag)
{
    if (const ZData::IDataSource* source = FindDataSource(id)) {
        sourceFlag = source->GetDataSetsTrackRuns();
        // Repository() needs no null test here, since FindDataSource has just got a source through
        // it.
        const ZData::IDataMeasurement* measurement = Repository()->GetDataMeasurement(id);
        return measurement != nullptr ? measurement->GetDataSetCount(kAllDataSets) : 0;
    }
    // Providers write to locals, so one that changes flag and then returns false does not alter
    // the caller's sourceFlag.
    int count = 0;
    bool flag = false;
    if (AskProviders([&](ICalculationProvider& provider) { return provider.GetRunInfo(id, count, flag); })) {
        sourceFlag = flag;
        return count;
    }
    sourceFlag = false;
    return 0;
}

// Immediate calculation, calculation and model range give 1, 2 and 3, or 4, 5 and 6 with
// dataSetFlag: a calculation with the flag gives 2 + 3 = 5. Any kind without a case, run and trial
// parameter calculations included, returns 0 before the flag is looked at.
int GetCalculationResultCode(const QUuid& id, bool dataSetFlag)
{
    const ZData::IDataSource* source = FindDataSource(id);
    int code = 0;
    switch (source != nullptr ? source->GetDataSourceType() : 0) {
    case Kind::ImmediateCalculation:
        code = 1;
        break;
    case Kind::Calculation:
        code = 2;
        break;
    case Kind::ModelRange:
        code = 3;
        break;
    default:
        return 0;
    }
    return dataSetFlag ? code + 3 : code;
}

// The result tells whether the kind lies between SensorMeasurement and TrialParameterCalculation,
// so it depends on the numeric order of that enumeration. isModelRange is written only on true; a
// caller must not read it after false.
bool IsModelRangeDataMeasurement(const ZData::IDataSource* source, bool& isModelRange)
{
    const std::int32_t kind = source != nullptr ? source->GetDataSourceType() : 0;
    if (kind < Kind::SensorMeasurement || kind > Kind::TrialParameterCalculation)
        return false;
    isModelRange = kind == Kind::ModelRange;
    return true;
}

bool GetNumberFormatterOf(const QUuid& id, ZNumberFormatter& formatter)
{
    const ZData::IDataSource* source = FindDataSource(id);
    if (source == nullptr)
        return false;
    formatter = source->GetNumberFormatter();
    return true;
}

// text is left alone when the id has no source.
bool FormatValueWithSourceFormat(const QUuid& id, double value, QString& text)
{
    ZNumberFormatter formatter;
    if (!GetNumberFormatterOf(id, formatter))
        return false;
    text = formatter.FormatValue(value);
    return true;
}

// Tells which id now belongs to a source whose long name is the symbol's name: 1 for the id passed
// in, 2 for the one stored in the symbol, 0 for neither. If both match, the passed id wins. The
// names must be equal, letter case included, so a source renamed since then no longer counts.
int ChooseDataSourceId(const QUuid& id, const ZCalcSymbol* symbol)
{
    if (symbol == nullptr || symbol->mName.empty())
        return 0;
    const QString name = QString::fromStdString(symbol->mName);
    if (LongNameIs(id, name))
        return 1;
    if (LongNameIs(symbol->mSourceId, name))
        return 2;
    return 0;
}

ZData::IDataSource* CreateCalculationDataSource(const QString& name, int parameterKind, const ZCalcNode* root,
                                                std::uint32_t creationFlags, bool dataSetResult,
                                                bool registerSource)
{
    ZData::IRepository* repository = Repository();
    if (repository == nullptr)
        return nullptr;
    ZData::IDataSource* source = nullptr;
    // The order of the tests settles mixed flags: 0x80 or a data set result wins over 0x2, so 0x82
    // creates a measurement and not a model range. With neither bit and no data set result, an
    // immediate calculation is created.
    if (dataSetResult || (creationFlags & 0x80) != 0) {
        // Parameter kinds 7 and 9 belong to a run, 8 and 10 to a trial; any other number stays a
        // plain calculation.
        std::int32_t kind = Kind::Calculation;
        if (parameterKind == 7 || parameterKind == 9)
            kind = Kind::RunParameterCalculation;
        else if (parameterKind == 8 || parameterKind == 10)
            kind = Kind::TrialParameterCalculation;
        source = repository->CreateCalculationMeasurement(name, kind, QUuid());
    } else if ((creationFlags & 0x2) != 0) {
        source = repository->CreateModelRangeMeasurement(name, 0.0, 0.0, 0);
    } else {
        ZData::IImmediateCalculation* immediate = repository->CreateImmediateCalculation(name);
        source = immediate;
        // The source computes its own value and may refuse this one; the offer is all that is owed.
        if (immediate != nullptr && root != nullptr && root->mState == 1)
            immediate->SetValue(ZStoredValue(root->mCachedValue));
    }
    // A source returned unregistered is not yet known to the repository, and the root's symbol has
    // not received its id. The caller has to pass it to RegisterCalculationDataSource for both.
    if (!registerSource || source == nullptr)
        return source;
    // The source is returned whether or not registration yields an id.
    RegisterCalculationDataSource(source, root);
    return source;
}

// Returns the source's id only if the repository holds this very object under it; a null id means
// that it was not registered.
QUuid RegisterCalculationDataSource(ZData::IDataSource* source, const ZCalcNode* root)
{
    ZData::IRepository* repository = Repository();
    if (source == nullptr || repository == nullptr)
        return QUuid();
    repository->AddDataSource(source);
    const QUuid id = source->GetEUID();
    // The repository ignores a source whose id another source holds: that id is not this source's.
    if (repository->GetDataSource(id) != source)
        return QUuid();
    // Only an assignment names its result, so only then does the root's symbol take the new id.
    // With any other root the symbol keeps the source it already refers to. CollectDataInputs
    // later reads mSourceId to find a node's input.
    if (!id.isNull() && IsAssignment(root) && root->GetSymbol() != nullptr)
        root->GetSymbol()->mSourceId = id;
    return id;
}

// Works on the pointer and not on an id, so it can also serve a source that is not registered yet.
void AttachExpression(ZData::IDataSource* source, ZCalculationSupport::ICalculationExpression* expression)
{
    if (source == nullptr)
        return;
    if (ZData::ICommonCalculationSource* calculation = ToCalculationSource(source))
        calculation->SetExpression(expression, true, false);
    // An undefined expression hides the source, whatever its kind. A null expression leaves the
    // visibility alone, and a defined one does not make a hidden source visible again here.
    if (expression != nullptr && !expression->IsDefined())
        source->SetVisible(false);
}

// Returns the source that took the expression, or null when the id is unknown or its kind has no
// formula.
ZData::IDataSource* AttachExpressionById(const QUuid& id,
                                         ZCalculationSupport::ICalculationExpression* expression,
                                         bool recalculate)
{
    ZData::IDataSource* source = FindDataSource(id);
    // Calculation measurements come first because they get other SetExpression arguments and are
    // the only kind here that can recalculate. For an immediate calculation or a model range,
    // recalculate has no effect.
    if (ZData::ICalculationMeasurement* measurement = ToCalculationMeasurement(source)) {
        measurement->SetExpression(expression, false, true);
        if (recalculate)
            measurement->Recalculate(true);
        return source;
    }
    ZData::ICommonCalculationSource* calculation = ToCalculationSource(source);
    if (calculation == nullptr)
        return nullptr;
    calculation->SetExpression(expression, true, true);
    return source;
}

// Detaches the formula from one source in favour of another. The old source is not deleted here;
// that is left to ReleaseDataSource.
bool HandOverDataSource(const QUuid& id, const QUuid& otherId, const QString& name, int32_t newType,
                        bool keepName)
{
    ZData::IDataSource* source = FindDataSource(id);
    const std::int32_t kind = source != nullptr ? source->GetDataSourceType() : 0;
    // Run and trial parameter calculations are refused here, although they are calculation
    // measurements elsewhere.
    if (kind != Kind::Calculation && kind != Kind::ImmediateCalculation && kind != Kind::ModelRange)
        return false;
    if (ZData::ICommonCalculationSource* calculation = ToCalculationSource(source)) {
        // The type change is announced while the source still has its expression; the next step
        // takes that away.
        calculation->RaiseSourceTypeChanging(otherId, newType);
        calculation->SetExpression(nullptr, true, false);
    }
    // The new source takes the name only if there is one and keepName is off. Whether the rename
    // worked does not change the result.
    if (!name.isEmpty() && !keepName)
        SetDataSourceLongName(otherId, name);
    return true;
}

bool ReleaseDataSource(const QUuid& id, bool keepForUndo)
{
    ZData::IRepository* repository = Repository();
    if (id.isNull() || repository == nullptr)
        return false;
    // The expression is taken off while the source can still be found by its id, so a source kept
    // for undo goes in without one. A source without a formula skips this step and is deleted all
    // the same.
    if (ZData::ICommonCalculationSource* calculation = ToCalculationSource(FindDataSource(id)))
        calculation->SetExpression(nullptr, true, false);
    return repository->DeleteDataSource(id, keepForUndo);
}

// False means only that the source or the target is missing. A target that refuses the change
// stays as it is and still gives true, so true does not prove that anything was copied.
bool CopyTypeAndUnit(const QUuid& fromId, ZData::IDataSource* target)
{
    const ZData::IDataSource* source = FindDataSource(fromId);
    if (source == nullptr || target == nullptr)
        return false;
    const std::int32_t genericType = source->GetGenericType();
    const UnitType baseUnit = source->GetBaseUnit();
    if (!target->AcceptsGenericTypeChange(genericType, baseUnit, true) || !target->AcceptsBaseUnitChange())
        return true;
    // Three cases: the custom type carries its unit by name; a nonzero type, or type 0 with an
    // ordinary unit, is copied by codes; type 0 with a special unit goes by name again. The custom
    // test must come first, because 1000 is nonzero and would otherwise fall into the second case.
    if (genericType == kCustomGenericType)
        target->SetGenericTypeWithCustomUnit(kCustomGenericType, source->GetUnitName(), false);
    else if (genericType != 0 || !IsSpecialUnitType(baseUnit))
        target->SetGenericTypeAndBaseUnit(genericType, baseUnit, true, false);
    else
        target->SetGenericTypeWithCustomUnit(0, source->GetUnitName(), false);
    return true;
}

bool SetDataSourceLongName(const QUuid& id, const QString& name)
{
    ZData::IDataSource* source = FindDataSource(id);
    if (source == nullptr)
        return false;
    source->SetLongName(name);
    return true;
}

// Only raises the event and starts no recalculation itself. False means that the id has no source
// with a formula.
bool NotifyCalculationChanged(const QUuid& id)
{
    ZData::ICommonCalculationSource* calculation = ToCalculationSource(FindDataSource(id));
    if (calculation == nullptr)
        return false;
    calculation->RaiseExpressionChanged();
    return true;
}

void StopCalculationThreads(const QUuid& id)
{
    if (ZData::ICalculationMeasurement* measurement = ToCalculationMeasurement(FindDataSource(id)))
        measurement->StopCalculations();
}

// Like StopCalculationThreads, does nothing for an unknown id, an immediate calculation or a model
// range; the last is refreshed by UpdateModelRange.
void RecalculateDataSource(const QUuid& id)
{
    if (ZData::ICalculationMeasurement* measurement = ToCalculationMeasurement(FindDataSource(id)))
        measurement->Recalculate(false);
}

void UpdateModelRange(const QUuid& id)
{
    if (ZData::IModelRangeMeasurement* range = ToModelRange(FindDataSource(id)))
        range->RefreshRange();
}

// True means that the value was forwarded, not that the measurement made use of it.
bool PassTesterValue(double value, const QUuid& id)
{
    ZData::ICalculationMeasurement* measurement = ToCalculationMeasurement(FindDataSource(id));
    if (measurement == nullptr)
        return false;
    measurement->ForwardTesterValue(value);
    return true;
}

// Rebuilds the list from scratch. The list owns its entries: the old ones are deleted first, so
// pointers kept from an earlier call are no longer valid, and the new ones are left for the caller
// to free.
void CollectDataInputs(const ZCalcNodeList& nodes, QList<ZCalcDataInput*>& inputs)
{
    qDeleteAll(inputs);
    inputs.clear();
    for (int i = 0; i < nodes.Count(); ++i) {
        ZCalcNode* node = nodes.At(i);
        if (node == nullptr)
            continue;
        QUuid id;
        const ZCalcNode* selector = nullptr;
        // A transform node gets its source from its binding and has no selector. Other nodes get
        // it from their symbol, with an optional run selector as the right child.
        if (node->mKind == kNodeXform) {
            if (node->mBinding != nullptr)
                id = node->mBinding->GetDataSourceId();
        } else {
            if (node->GetSymbol() != nullptr)
                id = node->GetSymbol()->mSourceId;
            if (node->mRight != nullptr && node->mRight->mKind == kNodeRunSelector)
                selector = node->mRight;
        }
        // A node without a source keeps its state and input index untouched.
        if (id.isNull())
            continue;
        ZCalcDataInput wanted;
        wanted.mSourceId = id;
        // Without a selector, the unit and data set id keep their defaults. As both are part of
        // the comparison below, a plain reference and one that selects a run share an entry only
        // if these values agree.
        if (selector != nullptr) {
            wanted.mUnit = selector->mInteger;
            if (selector->mRight != nullptr && selector->mRight->mKind == kNodeDataSetId)
                wanted.mDataSetId = DataSetIdOf(id, selector->mRight);
        }
        // Looks for an equal entry, ending at the list's size if there is none, which is just the
        // index the appended entry gets. Nodes that read A, B and A again get indexes 0, 1 and 0,
        // and the list holds two entries.
        int index = 0;
        while (index < inputs.size() &&
               !(inputs.at(index)->mSourceId == wanted.mSourceId && inputs.at(index)->mUnit == wanted.mUnit &&
                 inputs.at(index)->mDataSetId == wanted.mDataSetId))
            ++index;
        if (index == inputs.size())
            inputs.append(new ZCalcDataInput(wanted));
        // The node refers to its input by position, so the list must not be reordered while these
        // indexes are in use.
        node->mState = 3;
        node->mInputIndex = index;
    }
}

} // namespace ZCalcRepositoryAccess
