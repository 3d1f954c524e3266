#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace Halyx {

class IMeasurement;

// The read side of a measurement's calibration: two-point points, polynomial calibrations and what
// the measurement allows. Every query answers what a measurement without calibration would.
class ICalibrationInfo
{
public:
    virtual ~ICalibrationInfo() = default;
    // Bits: 1 two-point, 8 factory only, 16|32 polynomial, 128 two-point command set, 256 constant,
    // 512 model-specific; 0 when nothing can be calibrated.
    virtual int32_t GetCalibrationCapabilities() const { return 0; }
    // 0 none, 1 offset and slope, 2 offset only, 3 slope only.
    virtual int32_t GetCalibrationPointMode() const { return 0; }
    virtual bool GetCalibrationPoint1(double& /*measured*/, double& /*standard*/) const { return false; }
    virtual bool GetCalibrationPoint2(double& /*measured*/, double& /*standard*/) const { return false; }
    // Measured and standard value of the factory's first and second point.
    virtual bool GetFactoryCalibrationPoints(double&, double&, double&, double&) const { return false; }
    virtual bool CanStoreCalibration() const { return false; }
    virtual double GetCurrentValue() const { return 0.0; }
    virtual IMeasurement* GetMeasurement() { return nullptr; }
    // The unit text of this measurement, or of the one behind the macro's first input.
    virtual QString GetUnitName(bool /*ofFirstInput*/) const { return QString(); }
    virtual int32_t GetActivePolynomialCalID() const { return 0; }
    virtual bool GetUseRawValues() const { return false; }
    // The ids of the four sensor slots; returns their number (0: no polynomial calibration).
    virtual int32_t GetBuiltInPolynomialCalIDs(std::vector<int32_t>& /*ids*/) const { return 0; }
    // The ids of the user's calibrations in ascending order; returns their number.
    virtual int32_t GetUserPolynomialCalIDs(std::vector<int32_t>& /*ids*/) const { return 0; }
    virtual bool GetPolynomialCalName(int32_t /*id*/, QString& /*name*/) const { return false; }
    virtual bool GetPolynomialCalCoefficients(int32_t /*id*/, std::vector<double>& /*coefficients*/) const
    {
        return false;
    }
    virtual bool GetPolynomialCalUnits(int32_t /*id*/, int32_t& /*independent*/, int32_t& /*dependent*/) const
    {
        return false;
    }
    virtual bool GetPolynomialCalDateTime(int32_t /*id*/, QDateTime& /*time*/) const { return false; }
};

// What the application changes in a measurement's calibration: points, stored calibrations,
// polynomial calibrations, and the type and unit the user chose.
class ICalibration : public ICalibrationInfo
{
public:
    ~ICalibration() override = default;
    virtual bool SetCalibrationPoint1(double /*measured*/, double /*standard*/) { return false; }
    virtual bool SetCalibrationPoint2(double /*measured*/, double /*standard*/) { return false; }
    virtual bool RestoreFactoryCalibration() { return false; }
    virtual bool StoreCalibrationOnSensor() { return false; }
    virtual bool DeleteStoredCalibration() { return false; }
    // Bypasses the polynomial correction (Set) or applies it again (Clear).
    virtual bool SetUseRawValues() { return false; }
    virtual bool ClearUseRawValues() { return false; }
    // Stores a polynomial calibration (coefficients c0 first) and returns its id; 0 when refused. A
    // negative requested id lets the measurement choose.
    virtual int32_t AddPolynomialCal(const QString& /*name*/, const std::vector<double>& /*coefficients*/,
                                     int32_t /*independentUnit*/, int32_t /*dependentUnit*/,
                                     const QDateTime& /*time*/, bool /*activate*/, int32_t /*requestedID*/)
    {
        return 0;
    }
    virtual bool SetActivePolynomialCal(int32_t /*id*/) { return false; }
    virtual bool RenamePolynomialCal(int32_t /*id*/, const QString& /*name*/) { return false; }
    virtual bool DeletePolynomialCal(int32_t /*id*/) { return false; }
    // Copies a user calibration into one of the four sensor slots (−1 empties it) and stores them.
    virtual bool AssignPolynomialCalSlot(int32_t /*id*/, int32_t /*slot*/) { return false; }
    // Generic type (1000: custom, named by the text); false when the measurement refuses it.
    virtual bool SetMeasurementType(int32_t, const QString&) { return false; }
    virtual void SetUnit(int32_t) {}
    virtual void SetCustomUnit(const QString&) {}
    // A selector measurement with a chosen input: its label and that input's calibration.
    virtual bool HasSelection() const { return false; }
    virtual QString GetSelectionLabel() const { return QString(); }
    virtual ICalibration* GetSelectedCalibration() { return nullptr; }
};

} // namespace Halyx
