#include "data/repository/ZDataRepository.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IDataMeasurement.h"

// ---- Run control ----

void ZDataRepository::DeleteRunByNumber(int32_t, bool, int32_t) {}

bool ZDataRepository::HasRunData(int32_t, int32_t) const
{
    return false;
}

bool ZDataRepository::HasNonEmptyRun(int32_t, int32_t) const
{
    return false;
}

bool ZDataRepository::DeleteRunsOfKind(int32_t, const QUuid&, bool)
{
    return false;
}

int32_t ZDataRepository::SetPreviewValue(const ZDataToken&, double)
{
    return 0;
}

void ZDataRepository::CreateRun(int32_t, int32_t, const QString&) {}

ZDataToken ZDataRepository::GetManualSamplingTarget() const
{
    return ZDataToken();
}

std::vector<ZDataToken> ZDataRepository::GetManualSamplingTargets() const
{
    return {};
}

int32_t ZDataRepository::MarkRecordingDataSets()
{
    return 0;
}

ZData::IDataReplayControl* ZDataRepository::GetReplayControl() const
{
    return nullptr;
}

ZData::IDataTimer* ZDataRepository::GetDataTimer() const
{
    return nullptr;
}

// ---- Trial control ----

QUuid ZDataRepository::CreateTrial(int32_t, const QString&)
{
    return QUuid();
}

void ZDataRepository::DeleteTrial(int32_t, bool) {}

bool ZDataRepository::TrialExists(int32_t) const
{
    return false;
}

int32_t ZDataRepository::GetCurrentTrialNumber() const
{
    return 0;
}

int32_t ZDataRepository::MoveRunToTrial(int32_t, int32_t)
{
    return 0;
}

// ---- Run records ----

bool ZDataRepository::GetRunName(QString& name, const ZDataToken&) const
{
    name.clear();
    return false;
}

void ZDataRepository::CreateRunRecord(const QList<Halyx::ISensor*>&, const QUuid&, int32_t, const QString&,
                                      int32_t)
{
}

void ZDataRepository::CollectSensorRunIDs(QList<QUuid>& ids) const
{
    for (ZData::IDataSource* source : mDataSources) {
        if (!IsSensorMeasurementSourceType(source->GetDataSourceType())) {
            continue;
        }
        if (auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source)) {
            QList<QUuid> runs;
            measurement->GetDataSetIDs(runs, 1);
            ids.append(runs);
        }
    }
}

int32_t ZDataRepository::SetRunDependentOffset(const QUuid&, const QUuid&, double)
{
    return 0;
}

int32_t ZDataRepository::SetRunIndependentOffset(const QUuid&, const QUuid&, double)
{
    return 0;
}

void ZDataRepository::NotifyDataTimerIfIdle() {}

void ZDataRepository::DeleteCrossRunSource(const QUuid&) {}
