#pragma once

#include <QVector>

#include <vector>

// One sound reading as the driver hands it on: a waveform sample or an RMS amplitude (full scale 1.0),
// and a level in dB.
struct SoundSample
{
    double value = 0.0;
    double level = 0.0;
};

// A sound-input driver as the on-board interface drives it. The base behaviours are those of a driver
// without capture.
class ISoundDriver
{
public:
    virtual ~ISoundDriver() = default;
    // Replaces the list with the rates the interface offers for sound.
    virtual void GetSampleRates(QVector<int>& rates) { rates = {8000, 11025, 16000, 22050, 44100, 48000}; }
    virtual bool StartSampling(double samplePeriod)
    {
        (void)samplePeriod;
        return false;
    }
    virtual bool StopSampling() { return false; }
    // Appends to samples.
    virtual bool ReadSamples(std::vector<SoundSample>& samples)
    {
        (void)samples;
        return false;
    }
    virtual bool IsDeviceAvailable() { return true; }
    virtual void SetFrameSampling(double frameDuration, double samplePeriod)
    {
        (void)frameDuration;
        (void)samplePeriod;
    }
    // Kind 1 free-running frames, 2 rising-level trigger, 3 falling-level trigger.
    virtual void SetTrigger(int triggerKind, double triggerLevel)
    {
        (void)triggerKind;
        (void)triggerLevel;
    }
    virtual void SetSamplePeriod(double samplePeriod) { (void)samplePeriod; }
    virtual bool CanReconnect() { return true; }
    virtual bool Connect() { return true; }
    virtual bool Disconnect() { return true; }
    virtual void SetSensorTurnedOn(bool turnedOn) { (void)turnedOn; }
};
