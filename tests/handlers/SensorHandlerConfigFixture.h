// The sensor requests over a fake hardware root: the bridge follows the root's sensor arrivals into its
// live lists, the real hardware root exists only so that the handler serves at all, and every script
// the page would run is recorded.
#pragma once

#include "HandlerCall.h"

#include "bridge/KorvoLibShim.h"
#include "handlers/sensors/SensorHandler.h"
#include "hardware/KorvoHardware.h"
#include "support/FakeHardware.h"
#include "support/RecordingSink.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace sensorhandlertest {

// A wireless unit: one-touch calibration commands are written to its journal.
class Interface : public FakeHardwareInterface
{
public:
    bool CalibrateCO2Zero() override { return Note(QStringLiteral("CO2 zero")); }
    bool SendDeviceCommand1(int32_t value) override
    {
        return Note(QStringLiteral("command 1 (%1)").arg(value));
    }
    bool SendDeviceCommand2(int32_t value) override
    {
        return Note(QStringLiteral("command 2 (%1)").arg(value));
    }

    QStringList mJournal;
    bool mAnswer = true;

private:
    bool Note(const QString& line)
    {
        mJournal << line;
        return mAnswer;
    }
};

// A measurement with a two-point calibration (itself, unless a selected inner one stands in), a sensor
// constant and a raw companion. What changes is written to its journal.
class Measurement : public FakeHardwareMeasurement
{
public:
    Halyx::ICalibrationInfo* GetCalibrationInfo() override { return this; }
    Halyx::ICalibration* GetCalibration() override { return mCalibrated ? this : nullptr; }
    int32_t GetCalibrationPointMode() const override { return mPointMode; }
    bool GetCalibrationPoint1(double& x, double& y) const override { return Read(0, x, y); }
    bool GetCalibrationPoint2(double& x, double& y) const override { return Read(2, x, y); }
    bool SetCalibrationPoint1(double x, double y) override { return Write(0, x, y) && mAcceptsPoints; }
    bool SetCalibrationPoint2(double x, double y) override { return Write(2, x, y) && mAcceptsPoints; }
    bool CanStoreCalibration() const override { return mCanStore; }
    bool StoreCalibrationOnSensor() override
    {
        mJournal << QStringLiteral("store");
        return true;
    }
    bool RestoreFactoryCalibration() override
    {
        mJournal << QStringLiteral("restore factory");
        return true;
    }
    QString GetUnitName(bool) const override { return mUnitName; }
    bool HasSelection() const override { return mInner != nullptr; }
    Halyx::ICalibration* GetSelectedCalibration() override { return mInner; }

    double GetConstantValue() const override { return mConstant; }
    bool SetConstantValue(double value) override
    {
        mJournal << QStringLiteral("constant %1").arg(value);
        mConstant = value;
        return true;
    }
    void ResetConstantValue() override { mConstant = mFactoryConstant; }
    int32_t GetConstantType() const override { return mConstantType; }
    Halyx::IMeasurement* GetFirstInput() const override { return mRaw; }
    double GetCurrentValue() const override { return mCurrent; }

    QStringList mJournal;
    bool mCalibrated = true;
    int32_t mPointMode = 1;
    double mPoints[4] = {1.0, 2.0, 3.0, 4.0};
    bool mAcceptsPoints = true;
    bool mCanStore = false;
    QString mUnitName = QStringLiteral("V");
    Halyx::ICalibration* mInner = nullptr; // not owned
    double mConstant = 0.0;
    double mFactoryConstant = 0.0;
    int32_t mConstantType = 0;
    Halyx::IMeasurement* mRaw = nullptr; // not owned
    double mCurrent = 0.0;

private:
    bool Read(int at, double& x, double& y) const
    {
        x = mPoints[at];
        y = mPoints[at + 1];
        return true;
    }
    bool Write(int at, double x, double y)
    {
        mJournal << QStringLiteral("point %1 (%2, %3)").arg(at / 2 + 1).arg(x).arg(y);
        mPoints[at] = x;
        mPoints[at + 1] = y;
        return true;
    }
};

// A sensor of the id with measurements of the numbers, and the settings the requests change. Change
// sign sticks only where the sensor supports it, as the hardware's does.
class Sensor : public FakeHardwareSensor
{
public:
    Sensor(int32_t id, std::initializer_list<int32_t> numbers, Halyx::IInterface* owner)
        : FakeHardwareSensor(0, owner)
    {
        mSensorID = id;
        for (int32_t number : numbers) {
            auto measurement = std::make_unique<Measurement>();
            measurement->mSensor = this;
            measurement->mID = number;
            mOwned.push_back(std::move(measurement));
        }
    }
    Measurement& M(int index) { return static_cast<Measurement&>(At(index)); }

    QList<Halyx::IMeasurement*> GetMeasurements(bool includeInternal = true) const override
    {
        QList<Halyx::IMeasurement*> list;
        for (const auto& measurement : mOwned) {
            if (includeInternal || !measurement->mInternal) {
                list.append(measurement.get());
            }
        }
        return list;
    }
    QList<Halyx::IMeasurement*> GetConstants() const override { return GetMeasurements(true); }
    bool CanChangeSign() const override { return mCanChangeSign; }
    void SetChangeSign(bool on) override { mChangeSign = on && mCanChangeSign; }
    bool GetChangeSign() const override { return mChangeSign; }
    bool SupportsZeroOnStart() const override { return mZeroable; }
    void SetZeroOnStart(bool on) override { mZeroOnStart = on; }
    bool GetZeroOnStart() const override { return mZeroOnStart; }
    bool Zero() override
    {
        ++mZeroed;
        return mZeroable;
    }
    bool SupportsGain() const override { return mHasGain; }
    void SetGain(int32_t index) override { mGain = index; }
    int32_t GetGain() const override { return mGain; }
    int32_t GetResolution() const override { return mResolution; }
    void SetResolution(int32_t resolution) override { mResolution = resolution; }
    double GetDistanceForFullRotation() const override { return mDistance; }
    void SetDistanceForFullRotation(double distance) override { mDistance = distance; }
    bool HasRotationPresets() const override { return mRotationPresets; }
    bool SetCapCoefficients(const QString& text, int32_t& error) override
    {
        mCommandText = text;
        error = mCommandError;
        return error == 0;
    }
    bool SetO3Calibration(const QString& text, int32_t& error) override
    {
        mCommandText = text;
        error = mCommandError;
        return error == 0;
    }

    bool mCanChangeSign = true;
    bool mChangeSign = false;
    bool mZeroable = true;
    bool mZeroOnStart = false;
    int mZeroed = 0;
    bool mHasGain = false;
    int32_t mGain = 0;
    int32_t mResolution = 0;
    double mDistance = 0.0;
    bool mRotationPresets = false;
    QString mCommandText;
    int32_t mCommandError = 0;
};

// Lists its sensors and finds them by EUID, as the hardware root does.
using Root = FakeHardwareRoot;

class SensorHandlerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KorvoHardware::CreateInstance(true);
        // Made after the hardware root, so that the fake is the root the library reports.
        mRoot = std::make_unique<Root>();
        KorvoLibShim::SetPageEvents(nullptr);
        KorvoLibShim::CreateInstanceOver(*mRoot);
    }
    void TearDown() override
    {
        KorvoLibShim::DestroyInstance();
        mRoot.reset();
        KorvoHardware::DestroyInstance();
    }

    // A sensor on the wireless unit (or on none), announced to the bridge.
    Sensor& Add(int32_t id, std::initializer_list<int32_t> numbers = {1}, bool onInterface = true)
    {
        mSensors.push_back(std::make_unique<Sensor>(id, numbers, onInterface ? &mInterface : nullptr));
        Sensor& sensor = *mSensors.back();
        mRoot->mSensors << &sensor;
        mRoot->Announce(sensor);
        return sensor;
    }
    static std::string Euid(const Halyx::ISensor& sensor)
    {
        return sensor.GetEUID().toString().toStdString();
    }
    static std::string Euid(const Halyx::IMeasurement& measurement)
    {
        return measurement.GetEUID().toString().toStdString();
    }
    JsonValue Call(const std::string& method, const JsonValue& params = JsonValue::object())
    {
        return mCall.Result(method, params);
    }

    RecordingSink mSink;
    Interface mInterface;
    std::unique_ptr<Root> mRoot;
    std::vector<std::unique_ptr<Sensor>> mSensors;
    HandlerCall mCall{&SensorHandler::HandleRequest, "SensorHandler"};
};

// EUIDs of no connected sensor.
constexpr const char* kUnknownEuid = "{8d1b7c34-5f5e-4c7a-9a57-0f2b9f6f0c11}";
constexpr const char* kNoUuid = "sensor-1";

} // namespace sensorhandlertest
