#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/util/ZColor.h"
#include "hardware/api/ICalibration.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/MeasurementEventArgs.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

#include <QDomElement>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <vector>

namespace Halyx {
class IHalyx;
}

class ISensorHost;
class KorvoSensor;

// One quantity a sensor delivers: identity and presentation from its datasheet Measurement element,
// the macro that computes its values, its new-data event and its settings in the experiment file.
// Owned by its sensor; owns its macro.
class KorvoMeasurement : public Halyx::IMeasurement,
                         public Halyx::ICalibration,
                         public Halyx::IDataStreamProvider,
                         public ZEventHandlerHost
{
public:
    // Unattached, with the constructor defaults and a new unique id.
    KorvoMeasurement();
    ~KorvoMeasurement() override;
    KorvoMeasurement(const KorvoMeasurement&) = delete;
    KorvoMeasurement& operator=(const KorvoMeasurement&) = delete;

    // Halyx::IMeasurementInfo
    QString GetName() const override;
    QString GetShortName() const override;
    QString GetSymbol() const override;
    QString GetChannelLabel() const override;
    QString GetDescription() const override;
    QString GetDisplayName() const override;
    bool GetChannelFlag() const override;
    int32_t GetID() const override;
    int32_t GetMeasurementType() const override;
    QString GetMeasurementTypeName() const override;
    QUuid GetEUID() const override;
    Halyx::IDataStreamProvider* GetDataStreamProvider() override;
    void SetName(const QString& name) override;
    Halyx::ISensor* GetSensor() const override;
    int32_t GetUnitType() const override;
    int32_t GetIndependentUnitType() const override;
    int32_t GetDefaultUnit() const override;
    int32_t GetNativeUnit() const override { return mNativeUnit != -1 ? mNativeUnit : mUnitType; }
    void SetCurrentUnit(int32_t unit) override { mUnitType = unit; }
    bool GetUnitChoices(std::vector<int32_t>& units) const override;
    bool IsVisible() const override;
    bool IsAvailable() const override;
    int32_t GetIndependentKind() const override;
    bool IsPeriodic() const override;
    double GetSamplePeriod() const override;
    bool IsZeroable() const override;
    double GetPeriodHundredth() const override;
    double GetMinimum() const override;
    double GetMaximum() const override;
    double GetTypicalMinimum() const override;
    double GetTypicalMaximum() const override;
    double GetResolution() const override;
    double GetPrecision() const override;
    double GetAccuracy() const override;
    int32_t GetOutputFormatMode() const override;
    // Clamps into the limits, stores the value in the constant macro and tells the sensor; true
    // when stored.
    bool SetConstantValue(double value) override;
    double GetConstantValue() const override;
    double GetDatasheetConstantValue() const override;
    int32_t GetConstantType() const override;
    void ResetConstantValue() override;
    bool GetValueLabels(QStringList& labels, std::vector<double>& values, bool& custom) const override;
    bool IsRange() const override;
    bool IsSupportedOnChannel() const override;
    bool SetAveraging(int32_t count) override;
    void SetDisabled(bool disabled) override;
    bool IsDisabled() const { return mDisabled; }
    bool IsEnabled() const override;
    bool IsInternal() const override;
    bool IsISE() const override;
    bool IsDefaultMeasurement() const override;
    bool IsPreferredMeasurement() const override;
    bool HasPreferredColor() const override;
    ZColor GetPreferredColor() const override;
    double GetZeroOffset() const override;
    bool SetZeroOffset(double offset) override;
    int32_t GetMacroType() const override;
    double GetCurrentValue() const override;
    Halyx::ICalibrationInfo* GetCalibrationInfo() override;
    Halyx::IMeasurement* GetFirstInput() const override;
    bool CanUseHardwareTrigger(bool& fast) const override;
    bool SupportsTrigger() const override;

    // Halyx::IMeasurement
    Halyx::ICalibration* GetCalibration() override;

    // The unit and type setters of the calibration view.
    bool SetMeasurementType(int32_t type, const QString& name) override;
    void SetUnit(int32_t unit) override;
    void SetCustomUnit(const QString& text) override;

    // Replaces one value label; false for an index outside the labels.
    bool SetValueLabel(int index, const QString& text);
    bool IsHidden() const;

    // Reads the datasheet Measurement element (its parent is the Sensor element); creates the macro.
    // Every attribute is outside input; always true.
    bool ReadDatasheet(const QDomElement& element);

    // New-data delivery: checks the warning limits, then raises NewDataEvent unless gated.
    void NewData(const double* pairs, int32_t count);
    // A delivery since sampling was prepared carried at least one value.
    virtual bool HasReceivedData() const;
    // Copies the root's hold-new-data flag and forgets earlier deliveries; true.
    bool PrepareForSampling();

    // Experiment file: the "Measurement" element the sensor made for this measurement; always true.
    bool Save(QDomElement& element) const;
    bool Open(const QDomElement& element);

    // Index of the constant value in the value list of a range measurement; -1 otherwise.
    int GetRangeIndex() const;
    // Takes the display digits for the range index when this measurement follows that range.
    void ApplyRangeDigits(const KorvoMeasurement* range, int index);

    void UsePreferredColor(bool use);
    void SetPreferredColor(ZColor colour);
    void SetPreferredColor(bool use, ZColor colour);
    // Forwards to the macro; nothing without one.
    void SetPeriodic(bool periodic);

    // Null for a measurement without a sample pipeline.
    virtual KorvoMeasurementMacro* GetMacro() const;
    // Takes ownership; the previous macro is deleted.
    void SetMacro(KorvoMeasurementMacro* macro);

    // Set by the owning sensor right after construction; not owned.
    KorvoSensor* GetKorvoSensor() const { return mSensor; }
    void SetSensor(KorvoSensor* sensor) { mSensor = sensor; }
    // What the sensor changes after reading the datasheet.
    void SetID(int32_t id) { mID = id; }
    void SetInternal(bool internal) { mInternal = internal; }
    void SetVisible(bool visible) { mVisible = visible; }
    void SetDefaultMeasurement(bool value) { mIsDefault = value; }
    void SetPreferredMeasurement(bool value) { mIsPreferred = value; }
    void SetAvailable(bool available) { mAvailable = available; }
    int32_t GetOrdinal() const { return mOrdinal; }
    int32_t GetCalibrationID() const { return mCalibrationID; }
    bool StoresValueOnSensor() const { return mStoreValueOnSensor; }
    bool HasWarningLimits() const { return mHasWarningLimits; }
    double GetWarningLimitMin() const { return mWarningLimitMin; }
    double GetWarningLimitMax() const { return mWarningLimitMax; }
    int32_t GetRangeMeasurementID() const { return mRangeMeasurementID; }
    const std::vector<int32_t>& GetRangeDigitCounts() const { return mRangeDigitCounts; }
    QString GetCustomTypeName() const { return mCustomTypeName; }
    QString GetCustomUnitName() const { return mCustomUnitName; }
    bool IsPhotogateSpacing() const { return mPhotogateSpacing; }
    // Flags the wireless calibration storage reads: a zero offset is kept, and the calibration names the
    // input it was made with.
    bool HasOffsetZero() const { return mOffsetZero; }
    bool ValidatesCalibrationInput() const { return mValidateCalInput; }

    // The class-wide copy of the root's hold-new-data flag, taken at PrepareForSampling and when the
    // root starts sampling (a start whose interfaces prepare no measurement must not keep an old copy).
    static bool IsHoldingNewData();
    static void TakeRootHoldFlag();

    // Raised by the root's sample poll when a trigger fired and when the capture is complete.
    ZEvent<Halyx::IHalyx&, Halyx::MeasurementEventArgs&> MeasurementTriggered;
    ZEvent<Halyx::IHalyx&, Halyx::MeasurementEventArgs&> MeasurementCaptureComplete;

private:
    void RaisePreferredColorChanged(bool oldUse, ZColor oldColour);
    // Datasheet steps: the macro with its buffer, calibration records and sign flag; the factory copy
    // of a user calibration; the "Values" and "RangeSettingsDigitsCounts" lists.
    void CreateMacroFromDatasheet(const QDomElement& element);
    void CopyFactoryCalibration();
    // The linear record of a zeroable measurement and the polynomial set of "Polynomial:N".
    void AttachCalibrationRecords(const QStringList& userCalType);
    void ReadValueList(const QString& text);
    void ReadRangeDigits(const QString& text);
    // A one-off reading through the sensor outside sampling; 0.0 without sensor.
    double ReadValueFromSensor() const;
    // Position of the value in the "Values" list, exact match; -1 when absent.
    int IndexOfValue(double value) const;
    // The sensor's first channel sits on a photogate timing adapter (sensor 266 or 2055).
    bool IsOnPhotogateTimingAdapter() const;
    // Constants held on the device: the channel ID of the sensor's first channel, false without
    // interface or channel.
    bool GetDeviceChannel(ISensorHost*& interface, int32_t& channelID) const;
    // The constant kinds that sensors 2033, 2090 (TDS) and 2049 (salinity) keep on the device.
    bool IsStoredConstant() const;
    // Settings steps that belong to the macro: constant value, sign change, polynomial calibrations.
    void SaveMacroSettings(QDomElement& element) const;
    void OpenMacroSettings(const QDomElement& element);

    int32_t mID = 0;
    int32_t mMeasurementType = 0; // 1000: custom type named by mCustomTypeName
    int32_t mIndependentType = 1;
    QUuid mEUID;
    QString mName;
    QString mShortName;
    QString mSymbol;
    QString mDescription;
    QString mCustomTypeName;
    QString mCustomName;
    KorvoSensor* mSensor = nullptr;          // not owned
    KorvoMeasurementMacro* mMacro = nullptr; // owned
    int32_t mOrdinal = 0;
    bool mAvailable = true;
    bool mIsISE = false;
    bool mIsDefault = false;
    bool mIsPreferred = false;
    bool mInternal = false;
    bool mVisible = false;
    bool mOffsetZero = false;
    bool mValidateCalInput = false; // the calibration holds only for the input it was made with
    bool mDisabled = false;
    bool mHasReceivedData = false;
    bool mYsiCalibration = false;
    bool mConstantCalibration = false;
    bool mHidden = false;
    bool mPhotogateSpacing = false;
    bool mStoreValueOnSensor = false;
    double mMinimum = -10.0;
    double mMaximum = 10.0;
    double mTypicalMinimum = -10.0;
    double mTypicalMaximum = 10.0;
    bool mIsRange = false;
    int32_t mConstType = 0; // 1 speed of sound ... 6 salinity
    QStringList mValueLabels;
    std::vector<double> mValues;
    std::vector<int32_t> mRangeDigitCounts;
    int32_t mRangeMeasurementID = -1;
    bool mHasCustom = false;
    int32_t mCalibrationID = 0;
    double mResolution = 1e-6;
    double mAccuracy = 1.0;
    int32_t mPrecision = 2;
    int32_t mOutputFormatMode = 1;
    int32_t mUnitType = 0; // 0x8000: custom unit named by mCustomUnitName
    int32_t mIndependentUnitType = 0;
    int32_t mDefaultUnit = -1;
    int32_t mNativeUnit = -1; // the unit of the values, from the datasheet or a calibration; -1 none
    std::vector<int32_t> mUnitChoices;
    QString mCustomUnitName;
    bool mUsePreferredColor = false;
    ZColor mPreferredColor;
    bool mHasWarningLimits = false;
    double mWarningLimitMin = -1e50;
    double mWarningLimitMax = 1e50;
    bool mSupportsTrigger = false;

    // ---- Calibration view and stored calibrations (KorvoCalibration.cpp) ----
public:
    int32_t GetCalibrationCapabilities() const override;
    int32_t GetCalibrationPointMode() const override;
    bool GetCalibrationPoint1(double& measured, double& standard) const override;
    bool GetCalibrationPoint2(double& measured, double& standard) const override;
    bool GetFactoryCalibrationPoints(double& measured1, double& standard1, double& measured2,
                                     double& standard2) const override;
    bool CanStoreCalibration() const override;
    Halyx::IMeasurement* GetMeasurement() override;
    QString GetUnitName(bool ofFirstInput) const override;
    int32_t GetActivePolynomialCalID() const override;
    bool GetUseRawValues() const override;
    int32_t GetBuiltInPolynomialCalIDs(std::vector<int32_t>& ids) const override;
    int32_t GetUserPolynomialCalIDs(std::vector<int32_t>& ids) const override;
    bool GetPolynomialCalName(int32_t id, QString& name) const override;
    bool GetPolynomialCalCoefficients(int32_t id, std::vector<double>& coefficients) const override;
    bool GetPolynomialCalUnits(int32_t id, int32_t& independent, int32_t& dependent) const override;
    bool GetPolynomialCalDateTime(int32_t id, QDateTime& time) const override;
    bool SetCalibrationPoint1(double measured, double standard) override;
    bool SetCalibrationPoint2(double measured, double standard) override;
    bool RestoreFactoryCalibration() override;
    bool StoreCalibrationOnSensor() override;
    bool DeleteStoredCalibration() override;
    bool SetUseRawValues() override;
    bool ClearUseRawValues() override;
    int32_t AddPolynomialCal(const QString& name, const std::vector<double>& coefficients,
                             int32_t independentUnit, int32_t dependentUnit, const QDateTime& time,
                             bool activate, int32_t requestedID) override;
    bool SetActivePolynomialCal(int32_t id) override;
    bool RenamePolynomialCal(int32_t id, const QString& name) override;
    bool DeletePolynomialCal(int32_t id) override;
    bool AssignPolynomialCalSlot(int32_t id, int32_t slot) override;
    bool HasSelection() const override;
    QString GetSelectionLabel() const override;
    Halyx::ICalibration* GetSelectedCalibration() override;
    // The four slots (and a second measurement's points on one model) from the block on the sensor;
    // a failed read changes nothing.
    bool LoadStoredCalibrations();
    bool WriteStoredCalibrations();
    // The class-wide texts the root passes in; both empty until then.
    static void SetNoUnitText(const QString& text);
    static void SetCalibrationNamePattern(const QString& pattern);

private:
    void RaisePolynomialCalibrationChanged(int32_t change, int32_t first, int32_t second);

public:
    // Added for the sensor's ClearNewDataFlags: forgets the deliveries of this run.
    void ClearReceivedData() { mHasReceivedData = false; }
};
