#pragma once

#include <QVector>

// One accelerometer reading: x, y, z in units of standard gravity (g); 24 bytes.
struct AccelerometerSample
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// The computer's own accelerometer as the on-board interface drives it. The base answers as a computer
// without one would; all calls come from the data-engine worker.
class IAccelerometerDriver
{
public:
    virtual ~IAccelerometerDriver() = default;
    virtual void Disconnect() {}
    virtual bool StartSampling(double /*samplePeriodSeconds*/) { return false; }
    virtual bool StopSampling() { return false; }
    // Appends the samples due now; false, with nothing appended, when the sensor cannot be read.
    virtual bool ReadSamples(QVector<AccelerometerSample>& /*out*/) { return false; }
    virtual bool IsPresent() { return true; }
};

// The computer's own temperature sensor, in degrees Celsius; it may come and go while the program runs.
class ITemperatureDriver
{
public:
    virtual ~ITemperatureDriver() = default;
    virtual void Disconnect() {}
    virtual bool StartSampling(double /*samplePeriodSeconds*/) { return false; }
    virtual bool StopSampling() { return false; }
    virtual bool ReadSamples(QVector<double>& /*out*/) { return false; }
    virtual bool IsReady() { return false; }
};

// The computer's own ambient-light sensor, in lux.
class ILightDriver
{
public:
    virtual ~ILightDriver() = default;
    virtual void Disconnect() {}
    virtual bool StartSampling(double /*samplePeriodSeconds*/) { return false; }
    virtual bool StopSampling() { return false; }
    virtual bool ReadSamples(QVector<double>& /*out*/) { return false; }
    virtual bool IsPresent() { return true; }
};
