/*
 * Reads a run's parameter through the parameter manager, turns it into a time, and separately
 * tests sync offsets for implausible size.
 */
#include "data/sets/RunSetHelpers.h"

#include "core/numerics/FloatChecks.h"
#include "data/api/IDataParameterControl.h"
#include "data/parameters/ZDataParameterManager.h"

#include <cmath>

QVariant ReadRunParameter(uint32_t runNumber, const QUuid& parameter)
{
    QVariant value;
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    // No manager and a failed lookup both give an invalid QVariant, which RunParameterTime turns
    // into an invalid QDateTime.
    if (manager == nullptr ||
        manager->GetRunParameterValueByNumber(value, runNumber, parameter) != ZData::ParameterResult::Done) {
        return {};
    }
    return value;
}

QDateTime RunParameterTime(uint32_t runNumber, const QUuid& parameter)
{
    const QVariant value = ReadRunParameter(runNumber, parameter);
    if (!value.isValid() || value.isNull()) {
        return {};
    }
    if (value.userType() == QMetaType::QDateTime) {
        return value.toDateTime();
    }
    bool ok = false;
    // Numeric text counts as seconds too: "86400" gives 1970-01-02 00:00 UTC. Other text falls
    // back to QVariant's own date conversion.
    const qlonglong seconds = value.toLongLong(&ok);
    return ok ? QDateTime::fromSecsSinceEpoch(seconds) : value.toDateTime();
}

bool IsSuspiciousSyncOffset(double offset)
{
    constexpr double kSuspiciousOffset = 1e12;
    const double tolerance = std::ldexp(1.0, -52);
    // Both signs are checked, so -2e12 is flagged like 2e12.
    return CompareWithTolerance(offset, kSuspiciousOffset, tolerance) > 0 ||
           CompareWithTolerance(offset, -kSuspiciousOffset, tolerance) < 0;
}
