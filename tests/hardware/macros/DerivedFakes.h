#pragma once

#include "core/numerics/ZDerivativeSettings.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/macros/MacroSampleContext.h"
#include "hardware/sampling/KorvoDigitalEvent.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "support/FakeHardware.h"

#include <QVector>

#include <cstdint>
#include <initializer_list>

namespace DerivedFakes {

// Stand-ins for the derived and timer macros' tests: a channel with an id, a sensor with channels, a
// period and an id, a measurement on that sensor, and a root that hands out derivative settings and
// counts the digital interface's availability updates.

class DerivedChannel : public KorvoInterfaceChannel
{
public:
    Halyx::IInterface* GetInterface() const override { return nullptr; }
    Halyx::ISensor* GetSensor() const override { return nullptr; }
    int32_t GetChannelID() const override { return mChannelID; }

    int32_t mChannelID = 0;
};

class DerivedSensor : public Halyx::ISensor
{
public:
    QString GetName() const override { return QStringLiteral("Derived"); }
    double GetSamplePeriod(bool) const override { return mSamplePeriod; }
    int32_t GetSensorID() const override { return mSensorID; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mChannels; }

    double mSamplePeriod = 0.1;
    int32_t mSensorID = 100;
    QVector<Halyx::IInterfaceChannel*> mChannels; // not owned
};

class DerivedMeasurement : public KorvoMeasurement
{
public:
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    int32_t GetID() const override { return mID; }
    bool IsAvailable() const override { return mAvailable; }
    double GetMinimum() const override { return 0.0; }
    double GetMaximum() const override { return 1.0; }

    Halyx::ISensor* mSensor = nullptr; // not owned
    int32_t mID = 1;
    bool mAvailable = true;
};

class CountingDigitalInterface : public KorvoDigitalInterface
{
public:
    void UpdateMeasurementAvailability() override { ++mUpdates; }

    int mUpdates = 0;
};

inline KorvoDigitalEvent MakeDigitalEvent(int kind, KorvoInterfaceChannel* channel, double time,
                                          int32_t count)
{
    KorvoDigitalEvent event;
    event.mKind = static_cast<uint8_t>(kind);
    event.mChannel = channel;
    event.mTime = time;
    event.mCount = count;
    return event;
}

// Installed as the process's root while it lives.
class DerivedRoot : public FakeHardwareRoot
{
public:
    ZDerivativeSettings* GetDerivativeSettings() override { return mHasSettings ? &mSettings : nullptr; }
    Halyx::IDigitalInterface* GetDigitalInterface() override { return &mDigital; }

    ZDerivativeSettings mSettings;
    bool mHasSettings = true;
    CountingDigitalInterface mDigital;
};

// A macro of the class under test whose inputs the test wires itself (the list does it in a sensor).
template <class Macro> class Wired : public Macro
{
public:
    using Macro::Macro;
    void Wire(std::initializer_list<KorvoMeasurementMacro*> inputs) { this->mInputs.assign(inputs); }
    void Params(std::initializer_list<double> params)
    {
        int index = 0;
        for (double value : params) {
            this->SetParam(index++, value);
        }
    }
};

// An input whose value the test sets; valid until told otherwise.
inline void Feed(KorvoMeasurementMacro& input, double x, double value, bool valid = true)
{
    input.SetX(x);
    input.SetValue(value);
    input.SetValid(valid);
}

// Sets the shared block context for one test and clears it again.
class ScopedMacroContext
{
public:
    explicit ScopedMacroContext(double period, bool singleRead = false)
    {
        MacroSampleContext& context = MacroSampleContext::Get();
        context.mSamplePeriod = period;
        context.mSingleRead = singleRead;
    }
    ~ScopedMacroContext() { MacroSampleContext::Get() = MacroSampleContext(); }
    ScopedMacroContext(const ScopedMacroContext&) = delete;
    ScopedMacroContext& operator=(const ScopedMacroContext&) = delete;
};

} // namespace DerivedFakes
