/*
 * Sets, reads and resets the constant of a measurement, which may live in the macro, on the
 * device, or as a ratio inside another measurement's calibration. SetConstantValue updates the
 * macro first, then the device, the calibrated measurement and the range, and notifies the sensor
 * last. GetConstantValue tries the device first, then the calibration, then the macro. Both ask
 * GetDeviceChannel whether the device can be reached, and the sensor ID, together with the
 * constant kind where needed, decides which form of storage applies.
 */
#include "hardware/sensors/KorvoMeasurement.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/raw/RawSensorDatasheet.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/KorvoMeasurementAttributes.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Single-byte commands of the wired sensors that keep their constant on the device.
constexpr uint8_t kWriteConstantCommand = 0x33;
constexpr uint8_t kReadConstantCommand = 0x36;

bool KeepsFloatConstant(int32_t sensorID)
{
    return sensorID == 236 || sensorID == 267;
}

// The Measurement element of the sensor's datasheet with this measurement's ID; null when none.
QDomElement DatasheetElement(const KorvoSensor& sensor, int32_t measurementID)
{
    QDomElement element;
    if (!ZDatasheetDatabase::GetInstance()->GetSensorElement(sensor.GetSensorID(), element)) {
        return QDomElement();
    }
    return FindMeasurementElement(element, measurementID);
}

} // namespace

// The two outputs are meant to be used when the result is true; on false, interface may still be
// set while channelID keeps the caller's value.
bool KorvoMeasurement::GetDeviceChannel(ISensorHost*& interface, int32_t& channelID) const
{
    interface = mSensor != nullptr ? mSensor->GetKorvoInterface() : nullptr;
    const QVector<Halyx::IInterfaceChannel*> channels =
        mSensor != nullptr ? mSensor->GetChannels() : QVector<Halyx::IInterfaceChannel*>();
    if (interface == nullptr || channels.isEmpty() || channels.first() == nullptr) {
        return false;
    }
    channelID = channels.first()->GetChannelID();
    return true;
}

// Kinds 5 and 6 are what ConstantKind gives for "TDSConst" and "Salinity". Without a sensor the ID
// is 0, which matches none of the cases.
bool KorvoMeasurement::IsStoredConstant() const
{
    const int32_t id = mSensor != nullptr ? mSensor->GetSensorID() : 0;
    return ((id == 2033 || id == 2090) && mConstType == 5) || (id == 2049 && mConstType == 6);
}

bool KorvoMeasurement::SetConstantValue(double value)
{
    if (mSensor == nullptr || mMacro == nullptr) {
        return false;
    }
    if (!std::isfinite(value)) {
        qWarning() << "KorvoMeasurement: constant" << mID << "refused a value that is not a number";
        return false;
    }
    // Absent limits are both read as 0, so this test fails and the value is not clamped. With
    // limits 0 and 10, a value of 12 becomes 10.
    if (mMaximum > mMinimum) {
        value = std::clamp(value, mMinimum, mMaximum);
    }
    mMacro->SetValue(value);

    ISensorHost* interface = nullptr;
    int32_t channelID = 0;
    const bool onDevice = GetDeviceChannel(interface, channelID);
    if (onDevice && KeepsFloatConstant(mSensor->GetSensorID())) {
        const uint8_t command = kWriteConstantCommand;
        uint8_t bytes[4];
        qToLittleEndian(static_cast<float>(value), bytes);
        // The command byte goes ahead of the four bytes of the float. GetConstantValue decodes the
        // same little-endian order, so the two must change together.
        interface->WriteSensorPort(channelID, 1, &command);
        interface->WriteSensorPort(channelID, 4, bytes);
    } else if (onDevice && IsStoredConstant()) {
        interface->WriteStoredConstant(mMacro->GetValue());
    }

    // The constant is the standard-per-measured factor of that measurement's second calibration point.
    if (mCalibrationID != 0 && value != 0.0) {
        KorvoMeasurement* calibrated = mSensor->FindMeasurement(mCalibrationID);
        KorvoMeasurementMacro* macro = calibrated != nullptr ? calibrated->GetMacro() : nullptr;
        if (macro != nullptr) {
            // With p3 = 10 and a constant of 0.5, p2 becomes 20, and GetConstantValue gets 10 / 20
            // = 0.5 back. A zero constant does not reach this division.
            macro->SetParam(2, macro->GetParam(3) / value);
        }
    }

    interface = mSensor->GetKorvoInterface();
    if (interface != nullptr && mIsRange) {
        for (int32_t i = 0; i < mSensor->CountRangeMeasurements(); ++i) {
            if (mSensor->GetRangeMeasurement(i) == this) {
                const QVector<Halyx::IInterfaceChannel*> channels = mSensor->GetChannels();
                const int32_t first =
                    !channels.isEmpty() && channels.first() != nullptr ? channels.first()->GetChannelID() : 0;
                // The index comes from the constant as GetConstantValue reads it back, so this
                // step has to follow the updates of macro, device and calibration. The second
                // argument is this measurement's position among the sensor's range measurements.
                interface->SetRange(first, i, IndexOfValue(GetConstantValue()));
                break;
            }
        }
    }
    mSensor->NotifyConstantChanged(this);
    return true;
}

double KorvoMeasurement::GetConstantValue() const
{
    if (mSensor == nullptr || mMacro == nullptr) {
        return 0.0;
    }
    ISensorHost* interface = nullptr;
    int32_t channelID = 0;
    const bool onDevice = GetDeviceChannel(interface, channelID);
    // A failed device read answers the value the macro holds rather than 0.
    if (onDevice && KeepsFloatConstant(mSensor->GetSensorID())) {
        const uint8_t command = kReadConstantCommand;
        uint8_t bytes[4] = {};
        interface->WriteSensorPort(channelID, 1, &command);
        if (interface->ReadSensorPort(channelID, 4, bytes)) {
            return qFromLittleEndian<float>(bytes);
        }
        return mMacro->GetValue();
    }
    if (onDevice && mSensor->GetSensorID() == 2049 && mConstType == 6) {
        uint8_t bytes[8] = {};
        if (interface->ReadStoredConstant(bytes)) {
            return qFromLittleEndian<double>(bytes);
        }
        return mMacro->GetValue();
    }
    if (mCalibrationID != 0) {
        const KorvoMeasurement* calibrated = mSensor->FindMeasurement(mCalibrationID);
        const KorvoMeasurementMacro* macro = calibrated != nullptr ? calibrated->GetMacro() : nullptr;
        // A missing linked measurement, a missing macro and a zero divisor all give 0; the macro
        // of this measurement is not used as a substitute here.
        if (macro == nullptr || macro->GetParam(2) == 0.0) {
            return 0.0;
        }
        return macro->GetParam(3) / macro->GetParam(2);
    }
    return mMacro->GetValue();
}

double KorvoMeasurement::GetDatasheetConstantValue() const
{
    if (mSensor != nullptr) {
        const QDomElement element = DatasheetElement(*mSensor, mID);
        // A null element has no attributes, so it fails this test too and the macro's present
        // value is returned.
        if (element.attribute(QStringLiteral("Type")) == QLatin1String("Constant")) {
            return MeasurementAttributes::Double(element, QStringLiteral("Value"), 0.0);
        }
    }
    return mMacro != nullptr ? mMacro->GetValue() : 0.0;
}

void KorvoMeasurement::ResetConstantValue()
{
    if (mSensor == nullptr || mMacro == nullptr) {
        return;
    }
    const QDomElement element = DatasheetElement(*mSensor, mID);
    // Without a datasheet element there is nothing to reload from, so a constant stored on the
    // device is kept as well.
    if (element.isNull()) {
        return;
    }
    mMacro->ReloadConstant(element);
    ISensorHost* interface = nullptr;
    int32_t channelID = 0;
    if (GetDeviceChannel(interface, channelID) && IsStoredConstant()) {
        interface->DeleteStoredConstant();
    }
}
