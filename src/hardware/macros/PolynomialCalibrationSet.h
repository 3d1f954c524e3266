#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class KorvoMeasurementMacro;
class QDomElement;

namespace Halyx {
class IMeasurement;
}

// One polynomial calibration: a correction, in the calibration's own units, of a measurement by a
// polynomial of a second measurement of the same sensor.
struct PolynomialCalibrationEntry
{
    QString mName;
    QDateTime mDateTime;
    int32_t mIndependentUnit = 0;
    int32_t mDependentUnit = 0;
    // c0 first.
    std::vector<double> mCoefficients;
};

// The polynomial calibrations of one measurement and the one that is active. Ids 0 to 3 are the four
// slots kept on the sensor, user calibrations have ids above 3. Owned by its macro.
class PolynomialCalibrationSet
{
public:
    static constexpr int32_t kMaxCoefficients = 8;
    static constexpr int32_t kSlotCount = 4;

    // The entry of that id, inserted empty when missing.
    PolynomialCalibrationEntry& Entry(int32_t id);
    // Null when there is none.
    const PolynomialCalibrationEntry* Find(int32_t id) const;
    PolynomialCalibrationEntry* Find(int32_t id);
    // Stores a copy under the id, replacing what was there.
    void Set(int32_t id, const PolynomialCalibrationEntry& entry);
    void Remove(int32_t id);
    // Stores the entry under the requested id when that is 0 or more and free, else under the next
    // free id from mNextID; returns the id used.
    int32_t Add(const PolynomialCalibrationEntry& entry, int32_t requestedID);
    // Makes that calibration the active one, with the unit scales of the two measurements; a failure
    // switches the correction off.
    bool Activate(int32_t id);
    // The measured value corrected for the independent value; unchanged without an active calibration.
    double Apply(double value, double independentValue) const;
    // The user calibrations and the active one, as children and attributes of a "Measurement" element.
    bool Open(const QDomElement& element);
    bool Save(QDomElement& element) const;

    int32_t mNextID = 10;
    int32_t mActiveID = 0;
    // Bypass: the correction is not applied.
    bool mUseRawValues = false;
    std::map<int32_t, PolynomialCalibrationEntry> mEntries;
    // 0: no correction.
    int32_t mCoefficientCount = 0;
    double mCoefficients[kMaxCoefficients] = {};
    // From the calibration's dependent unit to the measurement's current unit.
    double mDependentScale = 1.0;
    // From the calibration's independent unit to the independent measurement's current unit.
    double mIndependentScale = 1.0;
    // ID of the measurement that supplies the independent variable.
    int32_t mIndependentMeasurementID = 0;
    KorvoMeasurementMacro* mIndependentMacro = nullptr; // not owned; bound by the sensor's macro list
    KorvoMeasurementMacro* mOwnerMacro = nullptr;       // not owned; the macro that holds this set

private:
    // Activate with the two measurements given: the owner's and the independent one.
    bool ActivateFor(int32_t id, const Halyx::IMeasurement* owner, const Halyx::IMeasurement* independent);
};

// True when every coefficient is a finite number.
bool AreFiniteCoefficients(const std::vector<double>& coefficients);
