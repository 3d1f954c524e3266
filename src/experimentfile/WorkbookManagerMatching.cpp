#include "experimentfile/WorkbookManager.h"

#include "core/ids/SharedEnums.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/sources/ZDataSummary.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include <algorithm>
#include <memory>

namespace {

// Ion-selective electrodes of this generic type keep their own calibration: never swapped.
constexpr int32_t kIonSelectiveGenericType = 66;
// Sensors whose measurements are never offered as replacements.
constexpr int32_t kPassedOverSensorIds[] = {2041, 2097};

ZData::ISensorMeasurement* AsSensorMeasurement(ZData::IDataSource* source)
{
    if (source == nullptr || source->GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
        return nullptr;
    }
    return dynamic_cast<ZData::ISensorMeasurement*>(source);
}

bool IsKeptIonSelective(ZData::ISensorMeasurement& measurement)
{
    return measurement.IsIonSelective() && measurement.GetGenericType() == kIonSelectiveGenericType;
}

bool WantsReplacement(ZData::ISensorMeasurement& restored)
{
    const Halyx::ISensor* sensor = restored.GetSensor();
    const bool grouped = sensor != nullptr && sensor->IsInGroup6();
    return (!restored.IsReadyToRecord() || grouped) && !IsKeptIonSelective(restored) &&
           restored.GetReplacementSourceID().isNull();
}

bool CanReplace(ZData::ISensorMeasurement& candidate, ZData::ISensorMeasurement& restored)
{
    if (&candidate == &restored || !candidate.IsReadyToRecord() ||
        !candidate.GetReplacedSourceID().isNull() ||
        candidate.GetGenericType() != restored.GetGenericType() || IsKeptIonSelective(candidate)) {
        return false;
    }
    const Halyx::ISensor* sensor = candidate.GetSensor();
    if (sensor == nullptr) {
        return true;
    }
    const int32_t id = sensor->GetSensorID();
    return std::none_of(std::begin(kPassedOverSensorIds), std::end(kPassedOverSensorIds),
                        [id](int32_t passedOver) { return passedOver == id; });
}

// Every data measurement of the repository, in the summary's order.
std::unique_ptr<ZDataSummary> SummarizeMeasurements(ZData::IRepository& repository)
{
    ZDataSummaryDefinition definition;
    definition.AddChild(SummaryKinds::kSourceNode);
    auto summary = std::make_unique<ZDataSummary>();
    repository.ConstructDataSummary(*summary, definition, 2, 1, -1, -1, {});
    return summary;
}

} // namespace

bool WorkbookManager::setPageLoading(bool loading)
{
    mPageLoading = loading;
    if (!loading && mPassPending) {
        mPassPending = false;
        mPassTimer.Stop();
        mPassTimer.Start();
    }
    return true;
}

void WorkbookManager::runMatchingPass()
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr || mUnmatchedSensorMeasurements.empty()) {
        return;
    }
    // A replacement raises the repository's events, whose handlers may delete sources (and so take
    // them out of the list): walk a copy, skip what has left the list, and summarize again after
    // every replacement instead of trusting pointers gathered before it.
    const std::vector<ZData::IDataSource*> restored = mUnmatchedSensorMeasurements;
    std::unique_ptr<ZDataSummary> summary;
    for (ZData::IDataSource* source : restored) {
        if (std::find(mUnmatchedSensorMeasurements.begin(), mUnmatchedSensorMeasurements.end(), source) ==
            mUnmatchedSensorMeasurements.end()) {
            continue;
        }
        ZData::ISensorMeasurement* q = AsSensorMeasurement(source);
        if (q == nullptr || !WantsReplacement(*q)) {
            continue;
        }
        if (!summary) {
            summary = SummarizeMeasurements(*repository);
        }
        ZData::ISensorMeasurement* replacement = nullptr;
        for (int32_t i = 0; i < summary->GetChildCount() && replacement == nullptr; ++i) {
            const ZDataSummary* child = summary->GetChild(i);
            ZData::ISensorMeasurement* p =
                AsSensorMeasurement(child != nullptr ? child->GetSource() : nullptr);
            if (p != nullptr && CanReplace(*p, *q)) {
                replacement = p;
            }
        }
        if (replacement == nullptr) {
            continue;
        }
        const QUuid fromId = q->GetEUID();
        const QUuid toId = replacement->GetEUID();
        summary.reset();
        repository->ReplaceDataSource(fromId, toId, 0);
        replaceMeasurementReferences(fromId, toId);
    }
}

void WorkbookManager::onPassTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    if (mPageLoading) {
        mPassPending = true;
    } else {
        runMatchingPass();
    }
}

void WorkbookManager::onDataSourceRestored(ZData::IRepository& repository, ZData::ZDataSourceEventArgs& args)
{
    ZData::IDataSource* source = args.mSource;
    if (source == nullptr) {
        return;
    }
    source->IncrementUsageCount();
    ZData::ISensorMeasurement* measurement = AsSensorMeasurement(source);
    if (measurement == nullptr || measurement->IsReadyToRecord() ||
        std::find(mUnmatchedSensorMeasurements.begin(), mUnmatchedSensorMeasurements.end(), source) !=
            mUnmatchedSensorMeasurements.end()) {
        return;
    }
    // The list holds borrowed pointers: while it is not empty the deletions must reach it, also
    // after a repository reset that dropped every deletion handler.
    repository.DataSourceDeleted.AddHandler(MakeDelegate(this, &WorkbookManager::onDataSourceDeleted));
    mUnmatchedSensorMeasurements.push_back(source);
}

void WorkbookManager::onDataSourceDeleted(ZData::IRepository&, ZData::ZDataSourceDeletedEventArgs& args)
{
    // Only sensor measurements enter the list: comparing the pointer is enough.
    mUnmatchedSensorMeasurements.erase(
        std::remove(mUnmatchedSensorMeasurements.begin(), mUnmatchedSensorMeasurements.end(), args.mSource),
        mUnmatchedSensorMeasurements.end());
}

void WorkbookManager::onMeasurementAdded(Halyx::IHalyx& hardware, Halyx::MeasurementAddedEventArgs& args)
{
    onMeasurementChanged(hardware, args);
}

void WorkbookManager::onMeasurementChanged(Halyx::IHalyx&, Halyx::MeasurementEventArgs&)
{
    if (mPageLoading) {
        mPassPending = true;
    } else if (!mPassTimer.IsActive()) {
        // A sensor announces all its measurements at once: one pass for the whole burst.
        mPassTimer.Start();
    }
}

void WorkbookManager::subscribeDataSourceDeleted()
{
    // A workbook being opened starts a list of its own; what an earlier one left is dropped.
    mUnmatchedSensorMeasurements.clear();
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DataSourceDeleted.AddHandler(MakeDelegate(this, &WorkbookManager::onDataSourceDeleted));
    }
}

void WorkbookManager::subscribeHardwareEvents()
{
    if (Halyx::IHalyx* hardware = Halyx::GetHalyx()) {
        hardware->MeasurementAdded.AddHandler(MakeDelegate(this, &WorkbookManager::onMeasurementAdded));
        hardware->MeasurementAvailable.AddHandler(MakeDelegate(this, &WorkbookManager::onMeasurementChanged));
        hardware->MeasurementEventA.AddHandler(MakeDelegate(this, &WorkbookManager::onMeasurementChanged));
    }
}

void WorkbookManager::unsubscribeWorkbookEvents()
{
    // Without the deletion handler the borrowed pointers could outlive their sources.
    mUnmatchedSensorMeasurements.clear();
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DataSourceDeleted.RemoveHandler(
            MakeDelegate(this, &WorkbookManager::onDataSourceDeleted));
    }
    if (Halyx::IHalyx* hardware = Halyx::GetHalyx()) {
        hardware->MeasurementAdded.RemoveHandler(MakeDelegate(this, &WorkbookManager::onMeasurementAdded));
        hardware->MeasurementAvailable.RemoveHandler(
            MakeDelegate(this, &WorkbookManager::onMeasurementChanged));
        hardware->MeasurementEventA.RemoveHandler(MakeDelegate(this, &WorkbookManager::onMeasurementChanged));
    }
}
