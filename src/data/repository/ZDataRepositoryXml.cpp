#include "data/repository/ZDataRepository.h"

// ---- The repository section of the experiment ----

bool ZDataRepository::Save(QDomElement&)
{
    return false;
}

bool ZDataRepository::Open(const QDomElement&)
{
    return false;
}

void ZDataRepository::OpenDataSources(const QDomElement&, std::vector<int32_t>&) {}

void ZDataRepository::OpenSensorMeasurement(const QDomElement&, std::vector<int32_t>&) {}

void ZDataRepository::NameBuiltInConstant(ZDataSource*) {}

void ZDataRepository::PurgeBuiltInConstants() {}

// ---- Templates of the built-in experimental constants ----

void ZDataRepository::AddExperimentalConstantTemplate(int32_t, const QString&, const QString&,
                                                      const ZStoredValue&, const QString&)
{
}

void ZDataRepository::AddExperimentalConstantTemplate(int32_t, const QString&, const QString&,
                                                      const ZStoredValue&, int32_t, UnitType)
{
}

bool ZDataRepository::HasExperimentalConstantTemplate(int32_t) const
{
    return false;
}
