#include "data/repository/ZDataSummary.h"

#include "data/repository/ZDataRepository.h"

// ---- ZDataSummaryDefinition ----

ZDataSummaryDefinition::ZDataSummaryDefinition() = default;

ZDataSummaryDefinition::ZDataSummaryDefinition(int32_t kind) : mKind(kind) {}

ZDataSummaryDefinition::~ZDataSummaryDefinition()
{
    qDeleteAll(mChildren);
}

void ZDataSummaryDefinition::Clear() {}

ZDataSummaryDefinition* ZDataSummaryDefinition::AddChild(int32_t)
{
    return nullptr;
}

ZDataSummaryDefinition* ZDataSummaryDefinition::InsertChild(int32_t, int32_t)
{
    return nullptr;
}

ZDataSummaryDefinition* ZDataSummaryDefinition::GetChild(int32_t) const
{
    return nullptr;
}

int32_t ZDataSummaryDefinition::FindLastChildOfKind(int32_t) const
{
    return -1;
}

// ---- ZDataSummary ----

ZDataSummary::ZDataSummary() = default;

ZDataSummary::ZDataSummary(int32_t kind) : ZDataSummaryDefinition(kind) {}

ZDataSummary::~ZDataSummary() = default;

void ZDataSummary::Clear() {}

ZDataSummary* ZDataSummary::AddChild(int32_t)
{
    return nullptr;
}

ZDataSummary* ZDataSummary::InsertChild(int32_t, int32_t)
{
    return nullptr;
}

ZDataSummary* ZDataSummary::GetChild(int32_t) const
{
    return nullptr;
}

QString ZDataSummary::GetText() const
{
    return QString();
}

void ZDataSummary::SetGroupRecord(SummaryGroupRecord*) {}

void ZDataSummary::SetParameterRecord(SummaryParameterRecord*) {}

Halyx::ISensor* ZDataSummary::GetSensor() const
{
    return nullptr;
}

Halyx::IVideoSensor* ZDataSummary::GetVideoSensor() const
{
    return nullptr;
}

ZData::IVideo* ZDataSummary::GetVideo() const
{
    return nullptr;
}

ZData::IDataSource* ZDataSummary::GetSource() const
{
    return nullptr;
}

ZData::IDataInfo* ZDataSummary::GetDataSet() const
{
    return nullptr;
}

SummaryParameterRecord* ZDataSummary::GetParameterRecord() const
{
    return nullptr;
}

SummaryGroupRecord* ZDataSummary::GetGroupRecord() const
{
    return nullptr;
}

QString ZDataSummary::DumpTree() const
{
    return QString();
}

// ---- The repository's summary builder ----

void ZDataRepository::ConstructDataSummary(ZDataSummary&, const ZDataSummaryDefinition&, int32_t, int32_t,
                                           int32_t, int32_t, const std::vector<int32_t>&)
{
}

void ZDataRepository::BuildDefaultSummaryDefinition(ZDataSummaryDefinition&) {}

void ZDataRepository::ConstructDataSummaryGroup(ZDataSummary&, const ZDataSummaryDefinition&, int32_t,
                                                int32_t, int32_t, int32_t, const std::vector<int32_t>&)
{
}

bool ZDataRepository::SourcePassesFilter(ZData::IDataSource*, int32_t, int32_t, const QString&) const
{
    return false;
}

bool ZDataRepository::SensorHasMatchingMeasurement(Halyx::ISensor*, int32_t, int32_t) const
{
    return false;
}

bool ZDataRepository::HasSummarySources(int32_t, int32_t, int32_t, int32_t) const
{
    return false;
}

void ZDataRepository::AddCalculationGroup(ZDataSummary&, const ZDataSummaryDefinition&, int32_t, int32_t,
                                          int32_t, int32_t, const std::vector<int32_t>&)
{
}

void ZDataRepository::AddImmediateCalculationGroup(ZDataSummary&, const ZDataSummaryDefinition&, int32_t,
                                                   int32_t, int32_t, int32_t, const std::vector<int32_t>&)
{
}

void ZDataRepository::AddSingleValueGroup(ZDataSummary&, const ZDataSummaryDefinition&, int32_t, int32_t,
                                          int32_t, int32_t, const std::vector<int32_t>&)
{
}

void ZDataRepository::AddVideoAnalysisGroup(ZDataSummary&, const ZDataSummaryDefinition&, int32_t, int32_t,
                                            int32_t, int32_t, const std::vector<int32_t>&)
{
}

void ZDataRepository::AddHiddenVideoAnalysisSources(ZDataSummary&, int32_t, const std::vector<int32_t>&) {}

void ZDataRepository::AddParameterGroup(ZDataSummary&, int32_t) {}
