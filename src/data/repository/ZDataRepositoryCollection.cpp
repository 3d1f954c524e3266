#include "data/repository/ZDataRepository.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/parameters/ZDataParameterManager.h"

// ---- Run control: collection, replay, run deletion ----

void ZDataRepository::UndeleteRun(const QUuid&) {}

void ZDataRepository::UndeleteRun(const QUuid&, int32_t) {}

bool ZDataRepository::UndeleteRunsOfKind(int32_t, const QUuid&)
{
    return false;
}

void ZDataRepository::BeginCollection(int32_t, int32_t, const QString&, int32_t, double, bool, double) {}

void ZDataRepository::ContinueRun(int32_t) {}

void ZDataRepository::TriggerCollection(double, double, bool) {}

void ZDataRepository::EndCollection() {}

void ZDataRepository::BeginSensorRun(const QList<Halyx::ISensor*>&, int32_t, const QString&) {}

void ZDataRepository::EndSensorRun() {}

void ZDataRepository::BeginManualCollection(int32_t, int32_t, const QString&, int32_t) {}

void ZDataRepository::EndManualCollection() {}

void ZDataRepository::BeginManualSensorRun(const QList<Halyx::ISensor*>&, int32_t, const QString&) {}

void ZDataRepository::EndManualSensorRun() {}

void ZDataRepository::SetManualSamplingTarget(const ZDataToken&) {}

void ZDataRepository::SetManualSamplingTargets(const std::vector<ZDataToken>&) {}

void ZDataRepository::SetCollectionStopTime(double) {}

void ZDataRepository::BeginReplay(int32_t) {}

void ZDataRepository::EndReplay() {}

// ---- Trial control ----

void ZDataRepository::UndeleteTrial(const QUuid&) {}

void ZDataRepository::PurgeTrial(const QUuid&) {}

void ZDataRepository::SetCurrentTrial(int32_t) {}

// ---- Cross-run measurements, time sources, replay time, transports ----

void ZDataRepository::UpdateCrossRunDataSource(const QUuid&, const std::vector<int32_t>&) {}

void ZDataRepository::UpdateCrossRunDataSource(const QUuid&, int32_t, bool) {}

void ZDataRepository::AddTimeSyncListener(ZData::IDataTimeSyncAndControl*) {}

void ZDataRepository::RemoveTimeSyncListener(ZData::IDataTimeSyncAndControl*) {}

void ZDataRepository::RaiseReplayTimeUpdated(const ZStoredValue&) {}

bool ZDataRepository::DeliverDataTransport(int32_t, ZData::IMultiMeasurementDataTransport*)
{
    return false;
}

// ---- Helpers of the run control ----

void ZDataRepository::OpenSensorRun(const QList<Halyx::ISensor*>&, int32_t, const QString&, bool) {}

void ZDataRepository::EndCollectionByMode() {}

void ZDataRepository::OnReplayTimeUpdated(ZData::IDataReplayControl&, ZData::ZDataReplayTimeUpdatedEventArgs&)
{
}

void ZDataRepository::OnDeferredTimer(ZTimer&, ZTimerElapsedEventArgs&) {}
