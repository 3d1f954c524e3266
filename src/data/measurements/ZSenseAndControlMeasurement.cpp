/*
 * Sets up typed-in data for program outputs. Both constructors end in the same generic type, unit
 * and copy defaults, while only the one given an ID also fixes the number format and picks the
 * storage kind.
 */
#include "data/measurements/ZSenseAndControlMeasurement.h"

#include "core/format/ZNumberFormatter.h"

ZSenseAndControlMeasurement::ZSenseAndControlMeasurement()
{
    ApplyOutputDefaults();
}

ZSenseAndControlMeasurement::ZSenseAndControlMeasurement(const QUuid& euid, int32_t userDataType,
                                                         int32_t independentType,
                                                         int32_t naturalIndependentType)
    : ZUserEnteredDataMeasurement(euid, userDataType, independentType, naturalIndependentType, true)
{
    // Program outputs show two decimals; setting the format also stops it following typed decimals.
    ZNumberFormatter formatter = GetNumberFormatter();
    formatter.SetFixedDecimals(2);
    // The formatter changed above is a local copy; without this call the measurement would keep
    // its old format.
    SetNumberFormatter(formatter);
    ApplyOutputDefaults();
    SetStorageKind(userDataType == kNumbers ? kNumberStorage : kTextStorage);
}

ZSenseAndControlMeasurement::~ZSenseAndControlMeasurement() = default;

void ZSenseAndControlMeasurement::ApplyOutputDefaults()
{
    SetGenericTypeAndBaseUnit(0, 0, true, false);
    SetNewDataSetCopiesPriorDataSet(false);
}
