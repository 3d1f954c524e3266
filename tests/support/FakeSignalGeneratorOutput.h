#pragma once

#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"

#include <QUuid>
#include <QVector>

#include <cstdint>
#include <map>
#include <utility>

// A signal-generator output that keeps what it is told and answers as its device would (mAccepts),
// with its own kind, waveforms and parameter ranges. Parameter 0 is the waveform, 1 the frequency,
// 14 the duty cycle.
class FakeSignalGeneratorOutput : public Halyx::IOutput
{
public:
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    QUuid GetEUID() const override { return mEUID; }
    uint32_t GetOutputType() const override { return mType; }
    bool IsEnabled() const override { return mEnabled; }
    int32_t GetOutputMode() const override { return mMode; }
    double GetAmplitude() const override { return mAmplitude; }
    double GetFrequency() const override { return mFrequency; }
    bool GetWaveforms(QVector<int32_t>& waveforms, int32_t& defaultIndex) const override
    {
        waveforms = mWaveforms;
        defaultIndex = 0;
        return true;
    }
    bool HasParameter(int32_t id) const override { return mRanges.count(id) != 0; }
    bool GetParameterRange(int32_t id, double& min, double& max, double&, int32_t&, int32_t&) const override
    {
        if (!HasParameter(id)) {
            return false;
        }
        min = mRanges.at(id).first;
        max = mRanges.at(id).second;
        return true;
    }
    bool GetParameterValue(int32_t id, double& value) const override
    {
        value = id == 0 ? mWaveValue : id == 1 ? mFrequency : id == 14 ? mDutyCycle : 1.0;
        return HasParameter(id);
    }
    bool SetEnabled(bool on) override
    {
        mEnabled = on && mAccepts;
        return mAccepts;
    }
    bool SetOutputMode(int32_t mode) override { return Keep(mMode, mode); }
    bool SetWaveType(int32_t wave) override { return Keep(mWaveValue, wave); }
    bool SetFrequency(double frequency) override { return Keep(mFrequency, frequency); }
    bool SetDutyCycle(double percent) override { return Keep(mDutyCycle, percent); }
    bool SetAmplitude(double amplitude) override { return Keep(mAmplitude, amplitude); }

    template <typename T, typename V> bool Keep(T& field, V value)
    {
        field = static_cast<T>(value);
        return mAccepts;
    }

    Halyx::IInterface* mInterface = nullptr; // not owned
    QUuid mEUID = QUuid::createUuid();
    uint32_t mType = 6;
    bool mAccepts = true;
    bool mEnabled = false;
    int32_t mMode = 0;
    double mWaveValue = 2.0;
    double mFrequency = 400.0;
    double mDutyCycle = 25.0;
    double mAmplitude = 3.0;
    QVector<int32_t> mWaveforms{1, 2, 3};
    std::map<int32_t, std::pair<double, double>> mRanges{{0, {0, 14}}, {1, {0.5, 5000}}, {3, {0, 10}}};
};
