#include "data/measurements/calculated/ZCrossRunMeasurement.h"

#include "data/api/IRepositoryInternals.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"

#include <utility>

ZCrossRunMeasurement::ZCrossRunMeasurement(const QUuid& euid, const QUuid& sourceId, int32_t dataGroup)
    : ZCalculationMeasurement(euid), mSourceId(sourceId)
{
    mDataGroup = dataGroup;
    const ZDataMeasurement* source = Source();
    SetUnit(source != nullptr ? source->GetUnit() : UnitCode::None);
    // Not written into the experiment: the repository makes the pair again when it is asked for.
    ZDataSource::SetHidden(true);
    mSaveEnabled = false;
}

ZCrossRunMeasurement::~ZCrossRunMeasurement()
{
    // The calculation threads read the formula: they end before it goes.
    RemoveAllComputations();
}

void ZCrossRunMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        const int32_t dataGroup =
            args.mIntegers.empty() ? ZDataMeasurement::kCrossRunDataGroup : args.mIntegers.front();
        auto* measurement = new ZCrossRunMeasurement(args.mID, args.mSourceID, dataGroup);
        measurement->SetComputesMean(args.mFlags.empty() || args.mFlags.front());
        return measurement;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::CrossRun, std::move(maker));
}

ZDataMeasurement* ZCrossRunMeasurement::Source() const
{
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    return repository != nullptr ? repository->FindDataMeasurement(mSourceId) : nullptr;
}

void ZCrossRunMeasurement::SetRunNumbers(const QVector<int32_t>& runNumbers)
{
    mRunNumbers = runNumbers;
    auto formula = std::make_unique<ZCrossRunCalculationExpression>(this);
    SetExpression(formula.get(), true, true);
    // The old formula is unbound and no thread reads it any more.
    mFormula = std::move(formula);
}

void ZCrossRunMeasurement::AddOrRemoveRunNumber(int32_t runNumber, bool add)
{
    const int index = mRunNumbers.indexOf(runNumber);
    if (add && index == -1) {
        mRunNumbers.append(runNumber);
    } else if (!add && index != -1) {
        mRunNumbers.remove(index);
    }
}

ZDataSet* ZCrossRunMeasurement::GetDataSet(const QUuid& id) const
{
    // Only the source's reserved data set of this group holds results: its runs are inputs, and the
    // calculation base must never empty or edit them as if they were its own.
    const ZDataMeasurement* source = Source();
    ZDataSet* dataSet = source != nullptr ? source->GetDataSet(id) : nullptr;
    return dataSet != nullptr && dataSet->GetDataGroup() == mDataGroup ? dataSet : nullptr;
}

void ZCrossRunMeasurement::BuildRunList(bool)
{
    if (!mRuns.isEmpty()) {
        return;
    }
    const int32_t groupNumber =
        mDataGroup == kCrossRunDataGroup ? kCrossRunGroupNumber : kCrossRunDeviationGroupNumber;
    const ZDataMeasurement* source = Source();
    if (const ZDataSet* target =
            source != nullptr ? source->FindDataSetByGroup(mDataGroup, groupNumber) : nullptr) {
        mRuns.append(ZCalcRun{target->GetDataSetID(), mDataGroup, groupNumber});
    }
}
