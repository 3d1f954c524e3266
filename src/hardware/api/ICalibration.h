#pragma once

#include <QString>

#include <cstdint>

namespace Halyx {

// The read side of a measurement's calibration; its queries come with the calibration records.
class ICalibrationInfo
{
public:
    virtual ~ICalibrationInfo() = default;
};

// What the data engine changes in a measurement's calibration: the type and unit the user chose.
class ICalibration : public ICalibrationInfo
{
public:
    ~ICalibration() override = default;
    // Generic type (1000: custom, named by the text); false when the measurement refuses it.
    virtual bool SetMeasurementType(int32_t, const QString&) { return false; }
    virtual void SetUnit(int32_t) {}
    virtual void SetCustomUnit(const QString&) {}
};

} // namespace Halyx
