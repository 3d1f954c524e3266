/*
 * Gives the computed axis its unit, its format with two decimals, its shared long name and its
 * adapter.
 */
#include "data/measurements/independent/ZFrequencyMeasurement.h"

#include "data/adapters/ZFrequencyDataSetAdapter.h"

#include "core/ids/FixedIdentifiers.h"

namespace {

QString& FrequencyName()
{
    // Built on first use, so its order among other statics does not matter. A new name reaches
    // only measurements made later, since the constructor copies it into mLongName.
    static QString name = QStringLiteral("!Frequency!");
    return name;
}

} // namespace

ZFrequencyMeasurement::ZFrequencyMeasurement(const QUuid& euid)
    : ZComputedAxisMeasurement(euid, FixedIds::kFrequencyDataSetID)
{
    mGenericType = kFrequencyGenericType;
    mBaseUnit = kHertzUnit;
    mUnit = kHertzUnit;
    mLongName = FrequencyName();
    mNumberFormatter.SetFixedDecimals(2);
}

ZFrequencyMeasurement::~ZFrequencyMeasurement()
{
    ReleaseAssociationsAndAnnounce();
}

QString ZFrequencyMeasurement::GetFrequencyName()
{
    return FrequencyName();
}

void ZFrequencyMeasurement::SetFrequencyName(const QString& name)
{
    FrequencyName() = name;
}

ZDataSetAdapter* ZFrequencyMeasurement::CreateDataSetAdapter(const QUuid& id)
{
    return !id.isNull() && id == mDataSetID ? new ZFrequencyDataSetAdapter(this) : nullptr;
}
