#pragma once

#include "core/events/ZEvent.h"

#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {

class IHardwareAsset;
class IInterface;
class IOutput;

// The new maximum of an output's voltage-limit range.
class VoltageLimitChangedEventArgs : public ZEventArgs
{
public:
    explicit VoltageLimitChangedEventArgs(double maximum) : mMaximum(maximum) {}
    double mMaximum;
};

// The output's measured RMS value, raised by its interface.
class RMSChangedEventArgs : public ZEventArgs
{
public:
    explicit RMSChangedEventArgs(double rms) : mRMS(rms) {}
    double mRMS;
};

// The output's new over-current state, raised by its interface.
class OvercurrentChangedEventArgs : public ZEventArgs
{
public:
    explicit OvercurrentChangedEventArgs(bool overcurrent) : mOvercurrent(overcurrent) {}
    bool mOvercurrent;
};

// An output of an interface (a power output, a signal generator, a cart accessory), as the root and
// its subscribers read it. Owned by its interface or accessory. Every operation answers what an output
// without interface and without datasheet ranges would.
class IOutput
{
public:
    virtual ~IOutput() = default;
    // Null for a null output.
    virtual IHardwareAsset* GetHardwareAsset() { return nullptr; }
    virtual IInterface* GetInterface() const { return nullptr; }
    virtual QUuid GetEUID() const { return QUuid(); }
    // The output kind: the datasheet's OutputType number, saved as the output's "ID".
    virtual uint32_t GetOutputType() const { return 0; }
    virtual QString GetName() const { return QString(); }
    // The name with the interface's device label in the port form.
    virtual QString GetDisplayName() const { return GetName(); }
    virtual bool HasInterfaceLabel() const { return false; }
    virtual bool IsPresent() const { return false; }
    virtual bool IsEnabled() const { return false; }
    // 0 off, 1 on, 2 following sampling.
    virtual int32_t GetOutputMode() const { return 0; }
    // The amplitude, or the voltage of a DC output.
    virtual double GetAmplitude() const { return 0.0; }
    virtual double GetFrequency() const { return 0.0; }
    // The wave types the output offers and the index of the default one among them.
    virtual bool GetWaveforms(QVector<int32_t>& /*waveforms*/, int32_t& /*defaultIndex*/) const
    {
        return false;
    }
    virtual bool HasParameter(int32_t) const { return false; }
    // The datasheet range of a parameter; false (outputs untouched) when the output has none.
    virtual bool GetParameterRange(int32_t /*id*/, double& /*min*/, double& /*max*/, double& /*step*/,
                                   int32_t& /*precision*/, int32_t& /*kind*/) const
    {
        return false;
    }
    // The parameter's current value; false and 1.0 when the output has no range for it.
    virtual bool GetParameterValue(int32_t /*id*/, double& value) const
    {
        value = 1.0;
        return false;
    }
    virtual bool GetParameterOption(int32_t /*id*/, int32_t& option) const
    {
        option = 0;
        return true;
    }
    virtual bool GetParameterScale(int32_t /*id*/, double& scale, int32_t& offset) const
    {
        scale = 1.0;
        offset = 0;
        return true;
    }
    // A reading of the output's state that its interface defines.
    virtual bool GetOutputReading(int32_t /*reading*/, double& /*value*/) const { return false; }
    virtual void SetName(const QString&) {}
    virtual bool SetEnabled(bool) { return false; }
    virtual bool SetOutputMode(int32_t) { return false; }
    // The setters keep the value and pass it to the interface while the output is on.
    virtual bool SetWaveType(int32_t) { return false; }
    virtual bool SetFrequency(double) { return false; }
    virtual bool SetScale(double) { return false; }
    virtual bool SetPhase(double) { return false; }
    virtual bool SetDutyCycle(double) { return false; }
    virtual bool SetAmplitude(double) { return false; }
    virtual bool SetOffset(double) { return false; }
    virtual bool SetVoltageLimit(double) { return false; }
    virtual bool SetCurrentLimitType(int32_t) { return false; }
    virtual bool SetSweepType(int32_t) { return false; }
    virtual bool SetSweepInitFrequency(double) { return false; }
    virtual bool SetSweepFinalFrequency(double) { return false; }
    virtual bool SetSweepStepFrequency(double) { return false; }
    virtual bool SetSweepDuration(double) { return false; }
    // Set: an output that follows sampling starts at amplitude 0.
    virtual void SetAuxFlag(bool) {}
    virtual bool GetAuxFlag() const { return false; }

    // Each with the output as sender; the output raises only the first, its interface the others.
    ZEvent<IOutput&, VoltageLimitChangedEventArgs&> VoltageLimitChanged;
    ZEvent<IOutput&, RMSChangedEventArgs&> RMSChanged;
    ZEvent<IOutput&, OvercurrentChangedEventArgs&> OvercurrentChanged;
};

} // namespace Halyx
