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
#include <vector>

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

// What makes a measurement a replacement for any restored one; the generic type and not being the
// restored one itself are checked per restored measurement.
bool CanReplaceAny(ZData::ISensorMeasurement& candidate)
{
    if (!candidate.IsReadyToRecord() || !candidate.GetReplacedSourceID().isNull() ||
        IsKeptIonSelective(candidate)) {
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

struct Candidate
{
    ZData::ISensorMeasurement* measurement;
    int32_t genericType;
};

// The repository's data measurements that could replace a restored one, in the summary's order.
std::vector<Candidate> CollectCandidates(ZData::IRepository& repository)
{
    ZDataSummaryDefinition definition;
    definition.AddChild(SummaryKinds::kSourceNode);
    ZDataSummary summary;
    repository.ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
    std::vector<Candidate> candidates;
    for (int32_t i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* child = summary.GetChild(i);
        ZData::ISensorMeasurement* p = AsSensorMeasurement(child != nullptr ? child->GetSource() : nullptr);
        if (p != nullptr && CanReplaceAny(*p)) {
            candidates.push_back({p, p->GetGenericType()});
        }
    }
    return candidates;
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
    // them out of the list): walk a copy, skip what has left the list, and gather the candidates
    // again after a deletion instead of trusting pointers gathered before it.
    const std::vector<ZData::IDataSource*> restored = mUnmatchedSensorMeasurements;
    std::vector<Candidate> candidates;
    bool gathered = false;
    // The pages are read and written once for the whole pass.
    std::vector<std::pair<QUuid, QUuid>> replacements;
    for (ZData::IDataSource* source : restored) {
        if (std::find(mUnmatchedSensorMeasurements.begin(), mUnmatchedSensorMeasurements.end(), source) ==
            mUnmatchedSensorMeasurements.end()) {
            continue;
        }
        ZData::ISensorMeasurement* q = AsSensorMeasurement(source);
        if (q == nullptr || !WantsReplacement(*q)) {
            continue;
        }
        if (!gathered) {
            candidates = CollectCandidates(*repository);
            gathered = true;
        }
        const int32_t genericType = q->GetGenericType();
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& p) {
            return p.measurement != q && p.genericType == genericType;
        });
        if (found == candidates.end()) {
            continue;
        }
        const QUuid fromId = q->GetEUID();
        const QUuid toId = found->measurement->GetEUID();
        // A measurement replaces one other at most.
        candidates.erase(found);
        const uint64_t deletedBefore = mSourcesDeleted;
        repository->ReplaceDataSource(fromId, toId, 0);
        replacements.emplace_back(fromId, toId);
        if (mSourcesDeleted != deletedBefore) {
            gathered = false;
        }
    }
    rePointPages(replacements);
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
    ++mSourcesDeleted;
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
