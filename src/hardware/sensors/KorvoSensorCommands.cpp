// Sensor commands and model-specific behaviour. Every body here answers safely until the commands
// arrive.
#include "hardware/sensors/KorvoSensor.h"

#include "hardware/sensors/KorvoMeasurement.h"

void KorvoSensor::ApplyModelDefaults()
{
    BuildGainOptions();
}

void KorvoSensor::BuildGainOptions() {}

bool KorvoSensor::ApplyGainSelection()
{
    return true;
}

bool KorvoSensor::UsesRangeCommand() const
{
    return false;
}

void KorvoSensor::SetResolution(int32_t) {}

void KorvoSensor::SetDistanceForFullRotation(double) {}

int32_t KorvoSensor::GetRotationPresetIndex() const
{
    return 5;
}

void KorvoSensor::SetTimingConfiguration(int32_t type, int32_t mask)
{
    mTimingType = type;
    mTimingMask = mask;
}

bool KorvoSensor::SetCapCoefficients(const QString&, int32_t& error)
{
    error = -2;
    return false;
}

bool KorvoSensor::ExecuteODOWriteCmd(uint16_t, uint8_t*, int32_t, int32_t*)
{
    return false;
}

bool KorvoSensor::SetO3Calibration(const QString&, int32_t& error)
{
    error = -5;
    return false;
}

bool KorvoSensor::GetO3Calibration(QString&)
{
    return false;
}

void KorvoSensor::SetMacroParameter(double) {}

bool KorvoSensor::SelectMacroInput(int32_t, int32_t)
{
    return false;
}

bool KorvoSensor::SetSimpleCalibrations(int32_t count, const double*)
{
    return count == 0;
}

int32_t KorvoSensor::CountCalibratableSimpleCals() const
{
    return 0;
}

bool KorvoSensor::RefreshCalibrationFlags()
{
    return !mMeasurements.isEmpty();
}
