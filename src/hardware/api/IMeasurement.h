#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/util/ZColor.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <vector>

namespace Halyx {

class ICalibration;
class ICalibrationInfo;
class IDataStreamProvider;
class IMeasurement;
class ISensor;

// The measurement's preferred plot colour changed.
class MeasurementPreferredColorChangedEventArgs : public ZEventArgs
{
public:
    MeasurementPreferredColorChangedEventArgs(IMeasurement* measurement, bool oldUse, bool newUse,
                                              ZColor oldColor, ZColor newColor)
        : mMeasurement(measurement), mOldUsePreferredColor(oldUse), mNewUsePreferredColor(newUse),
          mOldColor(oldColor), mNewColor(newColor)
    {
    }
    IMeasurement* mMeasurement; // not owned
    bool mOldUsePreferredColor;
    bool mNewUsePreferredColor;
    ZColor mOldColor;
    ZColor mNewColor;
};

// The number of display digits of the measurement changed.
class MeasurementNumFmtDigitsCountChangedEventArgs : public ZEventArgs
{
public:
    MeasurementNumFmtDigitsCountChangedEventArgs(IMeasurement* measurement, int32_t formatMode,
                                                 int32_t digits)
        : mMeasurement(measurement), mFormatMode(formatMode), mDigitsCount(digits)
    {
    }
    IMeasurement* mMeasurement; // not owned
    int32_t mFormatMode;
    int32_t mDigitsCount;
};

// The read side of one quantity of a sensor: identity, names, units, limits and display format.
// Every query answers what a measurement without a datasheet would; the hardware library overrides.
class IMeasurementInfo
{
public:
    virtual QString GetName() const { return QString(); }
    virtual QString GetShortName() const { return QString(); }
    virtual QString GetSymbol() const { return QString(); }
    // The channel text of the sensor for this measurement; empty without one.
    virtual QString GetChannelLabel() const { return QString(); }
    virtual QString GetDescription() const { return QString(); }
    virtual QString GetDisplayName() const { return GetName(); }
    // True when the channel label is a free text rather than a channel name.
    virtual bool GetChannelFlag() const { return false; }
    virtual int32_t GetID() const { return 0; }
    // The generic measurement type (1000: custom).
    virtual int32_t GetMeasurementType() const { return 0; }
    virtual QString GetMeasurementTypeName() const { return QString(); }
    virtual QUuid GetEUID() const { return QUuid(); }
    virtual IDataStreamProvider* GetDataStreamProvider() { return nullptr; }
    virtual void SetName(const QString&) {}
    virtual ISensor* GetSensor() const { return nullptr; }
    // The current unit code (0x8000: the custom unit).
    virtual int32_t GetUnitType() const { return 0; }
    virtual int32_t GetIndependentUnitType() const { return 0; }
    virtual int32_t GetDefaultUnit() const { return -1; }
    // The unit the datasheet gives the values in; the current unit may differ.
    virtual int32_t GetNativeUnit() const { return GetUnitType(); }
    // Replaces only the current unit, keeping the default unit.
    virtual void SetCurrentUnit(int32_t) {}
    virtual bool GetUnitChoices(std::vector<int32_t>& units) const
    {
        units.clear();
        return true;
    }
    virtual bool IsVisible() const { return false; }
    virtual bool IsAvailable() const { return true; }
    // 1 for time, 6 for a wavelength axis.
    virtual int32_t GetIndependentKind() const { return 1; }
    virtual bool IsPeriodic() const { return false; }
    // Seconds between two values.
    virtual double GetSamplePeriod() const { return 0.0; }
    virtual bool IsZeroable() const { return false; }
    // The sensor's current sample period divided by 100.
    virtual double GetPeriodHundredth() const { return 0.0; }
    virtual double GetMinimum() const = 0;
    virtual double GetMaximum() const = 0;
    virtual double GetTypicalMinimum() const { return GetMinimum(); }
    virtual double GetTypicalMaximum() const { return GetMaximum(); }
    virtual double GetResolution() const { return 1e-6; }
    // Display digits, as a double.
    virtual double GetPrecision() const { return 2.0; }
    virtual double GetAccuracy() const { return 1.0; }
    virtual int32_t GetOutputFormatMode() const { return 1; }
    virtual bool SetConstantValue(double) { return false; }
    virtual double GetConstantValue() const { return 0.0; }
    virtual double GetDatasheetConstantValue() const { return 0.0; }
    virtual int32_t GetConstantType() const { return 0; }
    virtual void ResetConstantValue() {}
    virtual bool GetValueLabels(QStringList& labels, std::vector<double>& values, bool& custom) const
    {
        labels.clear();
        values.clear();
        custom = false;
        return false;
    }
    virtual bool IsRange() const { return false; }
    virtual bool IsSupportedOnChannel() const { return true; }
    virtual bool SetAveraging(int32_t) { return false; }
    // Switches new data off (true) or on.
    virtual void SetDisabled(bool) {}
    virtual bool IsEnabled() const { return true; }
    virtual bool IsInternal() const { return false; }
    virtual bool IsISE() const { return false; }
    virtual bool IsDefaultMeasurement() const { return false; }
    virtual bool IsPreferredMeasurement() const { return false; }
    virtual bool HasPreferredColor() const { return false; }
    virtual ZColor GetPreferredColor() const { return ZColor(); }
    virtual double GetZeroOffset() const { return 0.0; }
    virtual bool SetZeroOffset(double) { return false; }
    virtual int32_t GetMacroType() const { return -1; }
    virtual double GetCurrentValue() const { return 0.0; }
    virtual ICalibrationInfo* GetCalibrationInfo() { return nullptr; }
    virtual IMeasurement* GetFirstInput() const { return nullptr; }
    virtual bool CanUseHardwareTrigger(bool& fast) const
    {
        fast = false;
        return false;
    }
    virtual bool SupportsTrigger() const { return false; }
    virtual ~IMeasurementInfo() = default;
};

// One measurement of a hardware sensor, as the data engine reads it. Owned by its sensor.
class IMeasurement : public IMeasurementInfo
{
public:
    ~IMeasurement() override = default;
    virtual ICalibration* GetCalibration() { return nullptr; }

    // Both raised with the measurement as sender, on the data-engine worker.
    ZEvent<IMeasurement&, MeasurementPreferredColorChangedEventArgs&> PreferredColorChanged;
    ZEvent<IMeasurement&, MeasurementNumFmtDigitsCountChangedEventArgs&> NumFmtDigitsCountChanged;
};

} // namespace Halyx
