#pragma once

#include "core/events/ZEventHandlerHost.h"

#include <QMutex>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {
class IInterface;
class IInterfaceChannel;
class IOutput;
class OvercurrentChangedEventArgs;
} // namespace Halyx

// What an output model asks of the bridge that owns it. Called without the model's lock held.
class IKLSOutputHost
{
public:
    virtual ~IKLSOutputHost() = default;
    // Tells the page that the output is not driven because another one is attached ("OutputIgnored").
    // Called on the data-engine worker, where the output cannot go away meanwhile.
    virtual void ReportIgnoredOutput(Halyx::IOutput& output) = 0;
    // Switches the recording sensor on the channel of the attached output's interface, or creates it
    // (UpdateRecordingSensor below). Called from another thread, the host runs the update on the
    // data-engine worker with the output attached there (KLSBaseOutput::GetAttachedOutput).
    virtual void UpdateRecordingSensor(int32_t sensorId, int32_t channelNumber, bool enable) = 0;
};

// The engine's model of one hardware output: the attached output (not owned) and its enable mode and
// connected flag. One lock guards them. The hardware output is driven on the data-engine worker only,
// where the interface handlers attach and detach it and the polls talk to its interface: the
// dispatcher runs the signal-generator requests there.
class KLSBaseOutput : public ZEventHandlerHost
{
public:
    KLSBaseOutput() = default;
    ~KLSBaseOutput() override = default;
    KLSBaseOutput(const KLSBaseOutput&) = delete;
    KLSBaseOutput& operator=(const KLSBaseOutput&) = delete;

    virtual void Reset() {}
    virtual void Refresh() {}
    virtual void SubscribeOvercurrent() {}
    virtual void UnsubscribeOvercurrent() {}

    bool HasOutput() const;
    // The attached output is among the interface's outputs; false without one.
    bool IsOutputOf(const Halyx::IInterface* interface) const;
    // For the data-engine worker, where attaching and detaching happen: the pointer stays valid there.
    Halyx::IOutput* GetAttachedOutput() const;
    // Unsubscribes, forgets the output and clears the connected flag.
    void Detach();
    bool IsConnected() const;
    void SetConnected(bool connected);

protected:
    // Recursive: an output may raise a root event that a subscriber answers by reading this model.
    mutable QRecursiveMutex mLock;
    Halyx::IOutput* mOutput = nullptr; // not owned: the interface's; guarded by mLock
    int32_t mEnableMode = 0;           // 0 off, 1 on, 2 following sampling
    bool mConnected = false;
};

// The signal generator as the page sets it: the settings are kept without hardware and forwarded to
// the attached output, whose overcurrent state goes to the page.
class KLSSigGenOutput : public KLSBaseOutput
{
public:
    // The host (not owned) may be null: the ignored-output reports and sensor updates are skipped.
    explicit KLSSigGenOutput(IKLSOutputHost* host);
    ~KLSSigGenOutput() override;

    void Reset() override;
    void Refresh() override;
    void SubscribeOvercurrent() override;
    void UnsubscribeOvercurrent() override;

    // Attaches the interface's first output of the kind unless one is attached; another output is
    // reported as ignored. False when the interface has no output of the kind.
    bool AttachFromInterface(Halyx::IInterface* interface, uint32_t outputKind);

    bool IsSignalOn() const;
    bool SetSignalOn(bool on);
    // Values the page sends: one that is not finite or outside what the setting can be is refused
    // (false, nothing stored). Otherwise stored, then forwarded; the answer is the output's.
    int32_t GetEnableMode() const;
    bool SetEnableMode(int32_t mode);
    int32_t GetWaveform() const;
    bool SetWaveform(int32_t waveform);
    double GetFrequency() const;
    bool SetFrequency(double frequency);
    double GetDutyCycle() const;
    bool SetDutyCycle(double percent);
    double GetAmplitude() const;
    bool SetAmplitude(double amplitude);
    double GetMaximumFrequency() const;
    bool SetMaximumFrequency(double frequency);
    // Back to the upper limit offered without hardware (the hardware root was reset).
    void RestoreMaximumFrequency();
    bool GetRecordVoltage() const;
    void SetRecordVoltage(bool record);
    bool GetRecordCurrent() const;
    void SetRecordCurrent(bool record);

    bool GetWaveforms(QVector<int32_t>& waveforms, int32_t& defaultIndex) const;
    bool GetSettingRange(int32_t setting, double& minimum, double& maximum) const;
    bool SupportsDutyCycle() const;
    bool SupportsRecordOutputOptions() const;

private:
    void OnOvercurrentChanged(Halyx::IOutput& sender, Halyx::OvercurrentChangedEventArgs& args);
    void UpdateRecording(int32_t sensorId, int32_t channelNumber, bool record);

    IKLSOutputHost* mHost; // not owned
    int32_t mWaveform = 1;
    double mFrequency = 1000.0;
    double mDutyCycle = 50.0;
    double mAmplitude = 1.0;
    double mMaximumFrequency = 20000.0;
    bool mRecordVoltage = false;
    bool mRecordCurrent = false;
};

// The sensors that record the signal generator's output, and their channels on its interface.
constexpr int32_t kOutputVoltageSensorId = 20300;
constexpr int32_t kOutputVoltageChannel = 4;
constexpr int32_t kOutputCurrentSensorId = 20305;
constexpr int32_t kOutputCurrentChannel = 5;

// The first channel of the output's interface with the number; null without output or interface.
Halyx::IInterfaceChannel* FindOutputChannel(const Halyx::IOutput* output, int32_t channelNumber);

// Switches the sensor on the output's channel on or off (its first measurement with it), or creates
// the sensor there when switching on an empty channel. Nothing when the interface lacks the channel.
void UpdateRecordingSensor(const Halyx::IOutput* output, int32_t sensorId, int32_t channelNumber,
                           bool enable);

// The parameter text of the "OutputIgnored" page event for the output with the EUID.
QString OutputIgnoredParameters(const QUuid& outputEuid);

// The page script that reports a change of the attached output's overcurrent state.
QString OvercurrentChangedScript(bool overcurrent);
