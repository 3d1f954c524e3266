#pragma once

#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDomElement>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <memory>

namespace Halyx {
class IHalyx;
class IInterface;
class IInterfaceChannel;
} // namespace Halyx

struct KorvoDigitalEvent;
class ISensorHost;
class KorvoMacroList;
class KorvoMeasurement;

// One physical sensor, described by a datasheet Sensor element: its identity and limits, its
// measurements with the macro list every raw sample passes through, the channels it occupies and its
// experiment-file settings. It raises the hardware root's sensor and measurement events itself.
// Lives on the data-engine worker; the root owns it, it owns its measurements.
class KorvoSensor : public Halyx::ISensor, public Halyx::IHardwareAsset
{
public:
    KorvoSensor();
    ~KorvoSensor() override;
    KorvoSensor(const KorvoSensor&) = delete;
    KorvoSensor& operator=(const KorvoSensor&) = delete;

    // Halyx::ISensorInfo.
    void SetName(const QString& name) override;
    QString GetName() const override;
    QString GetFullName() const override;
    int32_t GetSensorID() const override;
    QUuid GetEUID() const override;
    QString GetIconPath() const override;
    QString GetChannelLabel() const override;
    QString GetModel() const override;
    QList<Halyx::IMeasurementInfo*> GetDataMeasurementInfos() const override;
    QList<Halyx::IMeasurementInfo*> GetConstantInfos() const override;
    QVector<Halyx::ISensor*> GetLinkedSensors() const override;
    int64_t GetSampleIndex() const override;
    QVector<Halyx::IHardwareAsset*> GetAttachedItems() const override;
    bool IsGroup3Member() const override;
    double GetMaximumPeriod() const override;
    double GetMinimumPeriod(bool viaInterface, bool burst) const override;
    double GetSamplePeriod(bool effective) const override;
    double GetDefaultSamplePeriod() const override;
    int32_t SetSamplePeriod(double period) override;
    bool IsFirstInDisplayOrder() const override;
    bool IsConnected() const override;
    bool IsRemoved() const override;
    bool IsEnabled() const override;
    bool IsTurnedOn() const override;
    bool IsActive() const override;
    bool IsMeltTempCoolingDown() const override;
    bool IsCalibratable() const override;
    bool IsPolynomialCalibratable() const override;
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override;
    bool SupportsGain() const override;
    void SetGain(int32_t index) override;
    int32_t GetGain() const override;
    void SetSecondGain(int32_t index) override;
    int32_t GetSecondGain() const override;
    int32_t GetMaximumGain() const override;
    int32_t GetGainInputCount() const override;
    bool SupportsResolution() const override;
    int32_t GetResolution() const override;
    void SetResolution(int32_t counts) override;
    double GetDistanceForFullRotation() const override;
    void SetDistanceForFullRotation(double distance) override;
    int32_t GetRotationPresetIndex() const override;
    bool HasRotationPresets() const override;
    int32_t GetTimingConfigurationType() const override;
    int32_t GetTimingConfigurationMask() const override;
    void SetTimingConfiguration(int32_t type, int32_t mask) override;
    bool SupportsZeroOnStart() const override;
    void SetZeroOnStart(bool on) override;
    bool GetZeroOnStart() const override;
    bool CanChangeSign() const override;
    void SetChangeSign(bool on) override;
    bool GetChangeSign() const override;
    bool ZeroFromSingleRead() override;
    bool Zero() override;
    bool ClearZero() override;
    bool IsDigitalTimingSensor() const override;
    bool UsesRangeCommand() const override;
    bool IsPhotogateTimer() const override;
    bool IsInGroup6() const override;
    bool IsInGroup3() const override;
    bool IsInGroup22() const override;
    bool IsPlainSampledSensor() const override;
    int32_t GetInputCount() const override;
    int32_t GetDisplayOrder() const override;
    bool IsFirstSensorOnInterface() const override;
    bool SupportsTrigger() const override;

    // Halyx::ISensor.
    Halyx::IHardwareAsset* GetHardwareAsset() override;
    Halyx::IInterface* GetInterface() const override;
    QList<Halyx::IMeasurement*> GetMeasurements(bool includeInternal = true) const override;
    QList<Halyx::IMeasurement*> GetISEMeasurements() const override;
    QList<Halyx::IMeasurement*> GetDefaultMeasurements() const override;
    QList<Halyx::IMeasurement*> GetPreferredMeasurements() const override;
    QList<Halyx::IMeasurement*> GetConstants() const override;
    Halyx::IMeasurement* GetMeasurementByID(int32_t id) const override;
    Halyx::IMeasurement* GetMeasurementByEUID(const QUuid& euid) const override;
    QByteArray GetStoredBytes() const override;
    int32_t SetStoredBytes(const QByteArray& bytes) override;
    void SetEnabled(bool on) override;
    void SetTurnedOn(bool on) override;
    bool CanRemove() override;
    bool IsSampling() const override;
    bool IsOnExpansionPort() const override;
    bool IsOnDigitalExpansionPort() const override;
    void SetPinned(bool on) override;
    bool SetCapCoefficients(const QString& text, int32_t& error) override;
    bool SetO3Calibration(const QString& text, int32_t& error) override;
    bool GetO3Calibration(QString& text) override;
    bool ReplaceChannels(const QVector<Halyx::IInterfaceChannel*>& from,
                         const QVector<Halyx::IInterfaceChannel*>& to) override;
    void RemoveChannel(Halyx::IInterfaceChannel* channel) override;
    bool SetMeasurementState(int32_t id, bool enabled, bool visible, bool notifyChanged,
                             int32_t reason) override;
    bool Open(const QDomElement& element) override;
    bool Save(QDomElement& element) const override;
    int32_t GetInstanceNumber() const override;

    // Halyx::IHardwareAsset.
    uint32_t IncrementUsageCount() override;
    uint32_t DecrementUsageCount() override;
    uint32_t GetUsageCount() const override;

    // Added by the sensor object.
    QString GetMeasurementChannelLabel(const KorvoMeasurement* measurement) const;
    bool IsChannelQualifierLabel(const KorvoMeasurement* measurement) const;
    QUuid GetTypeUUID() const;
    void UpdateState();
    int32_t GetDatasheetID() const;
    QString GetSensorName() const;
    // A digital timing sensor none of whose adapter inputs holds a sensor, or sensor 221 that holds
    // its own first channel.
    virtual bool IsStandaloneTimingSensor() const;
    QList<int32_t> GetGainOptions() const;

    // Reads the datasheet Sensor element; always true.
    virtual bool ParseDatasheet(const QDomElement& element);
    // Reads only the identity of a saved sensor: its id, EUID and name.
    bool OpenIdentity(const QDomElement& element);
    // The interface that serves the sensor; null for none or for an interface outside the library. Not
    // owned.
    virtual void SetInterface(Halyx::IInterface* interface);
    ISensorHost* GetKorvoInterface() const { return mInterface; }
    // The channels the sensor occupies, first channel first; set by the interface that places it.
    void SetChannels(const QVector<Halyx::IInterfaceChannel*>& channels);
    // Whether the datasheet database lists the sensor's id in that sensor group.
    virtual bool IsInSensorGroup(int32_t group) const;
    // The connected sensor of group 3 on an interface of the sensor-bus kind.
    bool IsSensorBusGroup3Sensor() const;

    // Measurement lists.
    virtual QList<Halyx::IMeasurement*> GetVisibleMeasurements() const;
    KorvoMeasurement* FindMeasurement(int32_t id) const;
    KorvoMeasurement* FindMeasurementByConstType(int32_t kind) const;
    KorvoMeasurement* GetRangeMeasurement(int32_t n) const;
    int32_t CountRangeMeasurements() const;
    KorvoMeasurement* GetMeasurementForChannel(const Halyx::IInterfaceChannel* channel) const;
    int32_t GetRawMeasurementIndex(const KorvoMeasurement* measurement) const;
    const QVector<KorvoMeasurement*>& GetKorvoMeasurements() const { return mMeasurements; }
    // The macros of the measurements in evaluation order; never null.
    KorvoMacroList* GetMacroList() const { return mMacros.get(); }
    // The numbers the sensor offers to choose from; a plain sensor offers none.
    virtual QVector<double> GetValueList() const { return {}; }

    // Sampling: raw-sample ingestion and the run lifecycle.
    bool ProcessRawData(const uint8_t* bytes, int32_t count, bool singleRead);
    virtual bool PrepareForSampling();
    double ReadMeasurementValue(KorvoMeasurement* measurement);
    void ReportDataOverflow();
    void ClearOverflowReported();
    void SetHoldOutput(bool hold);
    void SettleDerivatives();
    bool ProcessDigitalEvent(const KorvoDigitalEvent& event);
    void ClearNewDataFlags();

    // Run state set by the root and the interfaces.
    double GetFirstSampleTime() const { return mFirstSampleTime; }
    virtual void SetFirstSampleTime(double seconds) { mFirstSampleTime = seconds; }
    void SetSampleIndex(int64_t index) { mSampleIndex = index; }
    int32_t GetSampleSize() const { return mSampleSize; }
    // An adapter's frame size follows the inputs it counts on.
    void SetSampleSize(int32_t size) { mSampleSize = size; }
    int32_t GetDecimation() const { return mDecimation; }
    void SetDecimation(int32_t decimation) { mDecimation = decimation; }
    virtual bool IsPreTriggerDelivered() const { return mPreTriggerDelivered; }
    void SetPreTriggerDelivered(bool delivered) { mPreTriggerDelivered = delivered; }
    bool IsOverflowReported() const { return mOverflowReported; }

    // Datasheet facts read by interfaces and the root.
    virtual int32_t GetDatasheetClass() const { return mClass; }
    int32_t GetMaxBurstSamples() const { return mMaxBurstSamples; }
    uint8_t GetStatusReadSize() const { return mStatusReadSize; }
    uint32_t GetPartsMask() const { return mPartsMask; }
    bool IsDigitalCounter() const { return mIsDigitalCounter; }
    bool HasSampleRateCommand() const { return mSampleRateCommand; }
    bool SupportsTareCmd() const { return mSupportsTareCmd; }
    bool IsFirstSampleAtT1() const { return mFirstSampleAtT1; }
    bool SupportsRange() const { return mSupportsRange; }
    bool IsZeroOnRead() const { return mZeroOnRead; }
    bool HasOffsetZero() const { return mOffsetZero; }
    bool SendsResetCmd() const { return mSendResetCmd; }
    bool SendsZeroImmediately() const { return mSendZeroImmediately; }
    bool IsPinned() const { return mPinned; }

    // Marks set by the root.
    virtual void SetRemoved(bool removed) { mRemoved = removed; }
    virtual void SetTimingSensorDetached(bool detached) { mTimingSensorDetached = detached; }
    bool IsTimingSensorDetached() const { return mTimingSensorDetached; }

    // Model-specific behaviour and commands.
    virtual void ApplyModelDefaults();
    void BuildGainOptions();
    bool ApplyGainSelection();
    bool ExecuteODOWriteCmd(uint16_t command, uint8_t* data, int32_t length, int32_t* outLength);
    void SetMacroParameter(double value);
    bool SelectMacroInput(int32_t input, int32_t key);
    bool SetSimpleCalibrations(int32_t count, const double* numbers);
    int32_t CountCalibratableSimpleCals() const;
    bool RefreshCalibrationFlags();

    // Measurement availability and the measurement list.
    void UpdateMeasurementAvailability();
    void UpdatePartsAvailability();
    void RefreshPartsMask();
    KorvoMeasurement* AddCustomTimerMeasurement(const QString& name, bool announce);
    bool RemoveMeasurement(KorvoMeasurement* measurement, bool hideOnly);
    bool ShowMeasurement(KorvoMeasurement* measurement);
    virtual void RemoveMeasurements(bool keep);
    virtual void RaiseMeasurementEvents();
    void NotifyConstantChanged(KorvoMeasurement* constant);

    // Sensors of the datasheet groups and ids these operations single out.
    static bool IsDigitalTimingSensorID(int32_t id);
    static bool IsSensorBusInterfaceType(int32_t type);
    static bool IsWirelessInterfaceType(int32_t type);
    // A datasheet rate text ("20Hz", "5s") as a period in seconds.
    static double ParseRatePeriod(const QString& text);

protected:
    struct MacroListDeleter
    {
        void operator()(KorvoMacroList* list) const;
    };

    // The hardware root whose events the sensor raises; null when there is none.
    static Halyx::IHalyx* Root();
    // Rebuilds the macro list from the measurements and sums the raw sample size.
    void ResolveMacros();
    void SelectDefaultMeasurement(bool noDefault);
    void SelectPreferredMeasurement();
    void NoteCalibrationKinds(KorvoMeasurement* measurement);

    uint32_t mUsageCount = 0;
    int32_t mSensorID = 0;
    QUuid mEUID;
    QString mName;
    QString mModel;
    QString mIconPath;
    int32_t mClass = 0;
    bool mGroup3Member = false;
    double mSamplePeriod = 0.5;
    double mDefaultPeriod = 0.5;
    double mRequestedPeriod = 0.5;
    double mMaximumPeriod = 0.0;
    double mMinimumPeriod = 0.5;
    double mMinimumBurstPeriod = 0.5;
    double mFirstSampleTime = 0.0;
    int32_t mSampleSize = 0;
    int64_t mSampleIndex = 0;
    int32_t mDecimation = 0;
    int32_t mDecimationPhase = 0;
    uint8_t mStatusReadSize = 0;
    uint32_t mPartsMask = 0xFFFFFFFFu;
    int32_t mInputCount = 1;
    int32_t mMaxBurstSamples = 0;
    ISensorHost* mInterface = nullptr;                         // not owned
    QVector<KorvoMeasurement*> mMeasurements;                  // owned, datasheet order
    std::unique_ptr<KorvoMacroList, MacroListDeleter> mMacros; // evaluation order; owner is this sensor
    QVector<Halyx::IInterfaceChannel*> mChannels;              // not owned, first channel first
    bool mIsDigitalCounter = false;
    bool mIsPhotogateTimer = false;
    bool mSampleRateCommand = false;
    bool mSupportsTrigger = false;
    bool mPreTriggerDelivered = false;
    bool mCalibratable = false;
    bool mPolynomialCalibratable = false;
    bool mSupportsTareCmd = false;
    bool mFirstSampleAtT1 = false;
    bool mSupportsRange = false;
    bool mGainSupported = false;
    bool mResolutionSupported = false;
    bool mHasRotationPresets = false;
    bool mSupportsZeroOnStart = false;
    int32_t mGain = 0;
    int32_t mSecondGain = 0;
    int32_t mGainInputCount = 0;
    int32_t mMaximumGain = 0;
    QList<int32_t> mGainOptions;
    int32_t mResolution = 0;
    double mDistancePerRevolution = 0.0;
    int32_t mTimingType = 32;
    int32_t mTimingMask = 0;
    bool mTimingSensorDetached = false;
    bool mZeroOnStart = true;
    bool mZeroOnRead = false;
    bool mOffsetZero = false;
    bool mSendResetCmd = false;
    bool mSendZeroImmediately = false;
    bool mPinned = false;
    bool mRemoved = false;
    bool mEnabled = true;
    bool mTurnedOn = true;
    bool mOverflowReported = false;
    QList<QPair<int32_t, double>> mRotationPresets;
};
