#pragma once

#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

#include <QDomElement>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <map>

class ISensorHost;

// The settings an output offers, by the datasheet child element that defines each one's range.
enum OutputParameter : int32_t
{
    kOutputWaveform = 0,
    kOutputFrequency = 1,
    kOutputDCVoltage = 2,
    kOutputAmplitude = 3,
    kOutputPercent = 4,
    kOutputOffset = 5,
    kOutputVoltageLimit = 6,
    kOutputCurrentLimit = 7,
    kOutputSweepType = 8,
    kOutputSweepInitFreq = 9,
    kOutputSweepFinalFreq = 10,
    kOutputSweepDuration = 11,
    kOutputSweepStepFreq = 12,
    kOutputPhase = 13,
    kOutputDutyCycle = 14,
};

// Wave types, by the names of the datasheet's waveform list.
enum OutputWaveType : int32_t
{
    kWaveNone = 0,
    kWaveSine = 1,
    kWaveSquare = 2,
    kWaveTriangle = 3,
    kWaveRampUp = 4,
    kWaveRampDown = 5,
    kWavePosSquare = 6,
    kWavePosRampUp = 7,
    kWavePosRampDown = 8,
    kWaveDC = 9,
    kWaveExternal = 10,
    kWaveModSine = 11,
    kWaveModTriangle = 12,
    kWaveModRampUp = 13,
    kWaveModRampDown = 14,
};

enum OutputMode : int32_t
{
    kOutputOff = 0,
    kOutputOn = 1,
    kOutputFollowsSampling = 2,
};

// What the datasheet allows for one parameter. Precision is a power of ten; the last field is always 5.
struct OutputParameterRange
{
    double Min = 0.0;
    double Max = 0.0;
    double Step = 0.0;
    int32_t Precision = 0;
    int32_t Kind = 5;
};

// One output of an interface (a signal generator, a power output, a cart accessory's fan or motor):
// its settings, the datasheet ranges of each and whether it is on. It never talks to the device: every
// change goes to the owning interface, which owns the output (or its accessory list does).
class KorvoOutput : public Halyx::IOutput, public Halyx::IHardwareAccessory, public Halyx::IHardwareAsset
{
public:
    // Reads the Output datasheet element of that kind, then applies the range-dependent defaults.
    explicit KorvoOutput(uint32_t outputType);
    // The same from an Output element the caller already holds (a null one: no datasheet).
    KorvoOutput(uint32_t outputType, const QDomElement& outputElement);
    ~KorvoOutput() override = default;
    KorvoOutput(const KorvoOutput&) = delete;
    KorvoOutput& operator=(const KorvoOutput&) = delete;

    // ---- Halyx::IOutput and Halyx::IHardwareAccessory ----
    Halyx::IHardwareAsset* GetHardwareAsset() override;
    Halyx::IInterface* GetInterface() const override;
    QUuid GetEUID() const override { return mEUID; }
    uint32_t GetOutputType() const override { return mOutputType; }
    QString GetName() const override { return mName; }
    QString GetDisplayName() const override;
    bool HasInterfaceLabel() const override;
    bool IsPresent() const override { return mPresent; }
    bool IsEnabled() const override { return mEnabled; }
    int32_t GetOutputMode() const override { return mOutputMode; }
    double GetAmplitude() const override { return mAmplitude; }
    double GetFrequency() const override { return mFrequency; }
    bool GetWaveforms(QVector<int32_t>& waveforms, int32_t& defaultIndex) const override;
    bool HasParameter(int32_t id) const override;
    bool GetParameterRange(int32_t id, double& min, double& max, double& step, int32_t& precision,
                           int32_t& kind) const override;
    bool GetParameterValue(int32_t id, double& value) const override;
    bool GetOutputReading(int32_t reading, double& value) const override;
    void SetName(const QString& name) override;
    bool SetEnabled(bool on) override;
    bool SetOutputMode(int32_t mode) override;
    bool SetWaveType(int32_t waveType) override;
    bool SetFrequency(double frequency) override;
    bool SetScale(double scale) override;
    bool SetPhase(double phase) override;
    bool SetDutyCycle(double dutyCycle) override;
    bool SetAmplitude(double amplitude) override;
    bool SetOffset(double offset) override;
    bool SetVoltageLimit(double limit) override;
    bool SetCurrentLimitType(int32_t type) override;
    bool SetSweepType(int32_t type) override;
    bool SetSweepInitFrequency(double frequency) override;
    bool SetSweepFinalFrequency(double frequency) override;
    bool SetSweepStepFrequency(double frequency) override;
    bool SetSweepDuration(double seconds) override;
    void SetAuxFlag(bool flag) override { mAuxFlag = flag; }
    bool GetAuxFlag() const override { return mAuxFlag; }
    // 1 for the fan accessory's output, 4 for the motor's, 0 for any other.
    int32_t GetAccessoryType() const override;
    // The accessory kind the root records: the output kind.
    int32_t GetKind() const override { return static_cast<int32_t>(mOutputType); }
    Halyx::IOutput* GetOutput() const override;

    // ---- Halyx::IHardwareAsset ----
    uint32_t IncrementUsageCount() override;
    uint32_t DecrementUsageCount() override;
    uint32_t GetUsageCount() const override { return mUseCount; }

    // ---- For the interfaces ----
    ISensorHost* GetKorvoInterface() const { return mInterface; }
    void SetInterface(ISensorHost* interface) { mInterface = interface; }
    int32_t GetOrdinal() const { return mOrdinal; }
    void SetOrdinal(int32_t ordinal) { mOrdinal = ordinal; }
    // Accessory outputs are marked present when their interface announces them.
    void SetPresent(bool present) { mPresent = present; }
    int32_t GetWaveType() const { return mWaveType; }
    double GetScale() const { return mScale; }
    double GetPhase() const { return mPhase; }
    double GetDutyCycle() const { return mDutyCycle; }
    double GetOffset() const { return mOffset; }
    double GetVoltageLimit() const { return mVoltageLimit; }
    int32_t GetCurrentLimitType() const { return mCurrentLimitType; }
    int32_t GetSweepType() const { return mSweepType; }
    double GetSweepInitFrequency() const { return mSweepInitFrequency; }
    double GetSweepFinalFrequency() const { return mSweepFinalFrequency; }
    double GetSweepStepFrequency() const { return mSweepStepFrequency; }
    double GetSweepDuration() const { return mSweepDuration; }

    // The output's attributes in the element the caller gives (a channel's "Output" child, an accessory).
    bool LoadSettings(const QDomElement& element);
    bool SaveSettings(QDomElement& element) const;
    // Sets the top of the voltage-limit range that the device reports; false without such a range.
    bool SetVoltageLimitMaximum(double maximum, bool raise);
    void ZeroAmplitude() { SetAmplitude(0.0); }
    // Reads the Output datasheet element of the kind; false (defaults kept) when the database has none.
    bool ReadDatasheet(uint32_t outputType);
    // Reads ranges, name and wave types from an Output element.
    bool ReadOutputElement(const QDomElement& element);

private:
    void ApplyRangeDefaults();
    void ApplyVoltageLimit();

    ISensorHost* mInterface = nullptr; // the owner; set by the creator
    QString mName;
    QUuid mEUID;
    uint32_t mOutputType = 0;
    QVector<int32_t> mWaveforms;
    std::map<int32_t, OutputParameterRange> mParameterRanges;
    int32_t mDefaultWaveformIndex = 0;
    bool mAuxFlag = false;
    bool mPresent = false;
    bool mEnabled = false;
    int32_t mOrdinal = 0;
    int32_t mOutputMode = kOutputOff;
    int32_t mWaveType = kWaveNone;
    double mFrequency = 1000.0;
    double mDutyCycle = 50.0;
    double mPhase = 0.0;
    double mScale = 0.0;
    double mAmplitude = 0.0;
    double mOffset = 0.0;
    double mVoltageLimit = 1000.0;
    int32_t mCurrentLimitType = 0;
    int32_t mSweepType = 0;
    double mSweepInitFrequency = 10.0;
    double mSweepFinalFrequency = 100.0;
    double mSweepStepFrequency = 0.0;
    double mSweepDuration = 5.0;
    uint32_t mUseCount = 0;
};
