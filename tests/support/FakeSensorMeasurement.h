#pragma once

#include "core/ids/SharedEnums.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"

#include <QDomElement>
#include <QUuid>

// The answers every stand-in sensor measurement of the tests shares: a recorded series of numbers that
// follows the runs. It deletes its data sets when it goes, as the real measurement classes do.
class FakeSensorMeasurementBase : public ZDataMeasurementBinding<ZData::ISensorMeasurement>
{
public:
    explicit FakeSensorMeasurementBase(const QUuid& id) : ZDataMeasurementBinding(id) {}
    ~FakeSensorMeasurementBase() override
    {
        mDeferringEvents = false;
        DeleteAllDataSets();
    }

    int32_t GetDataSourceType() const override { return DataMeasSourceType::SensorMeasurement; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    bool IsCalculated() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return true; }
};

// A sensor measurement as the hardware makes it, for the repository's persistence: it keeps its
// hardware measurement as given, and a virtual copy stores the EUID of the measurement it mirrors.
class FakeSensorMeasurement : public FakeSensorMeasurementBase
{
public:
    explicit FakeSensorMeasurement(const QUuid& id = QUuid()) : FakeSensorMeasurementBase(id)
    {
        mDataGroup = 1;
    }

    bool IsPlainCalculation() const override { return false; }
    bool GetStoredNamesPreference(bool& preferStored) const override
    {
        preferStored = true;
        return true;
    }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    double GetResolution() const override { return 0.0; }
    int32_t GetStorageKind(int32_t) const override { return 1; }

    Halyx::IMeasurement* GetHardwareMeasurement() override { return mHardware; }
    QUuid GetRealMeasurementID() const override { return mRealID; }
    bool AttachHardwareMeasurement(Halyx::IMeasurement* hardware) override
    {
        if (hardware == nullptr || mHardware != nullptr) {
            return false;
        }
        mHardware = hardware;
        return true;
    }

    bool Save(QDomElement& element) override
    {
        ZDataMeasurement::Save(element);
        element.setAttribute(QStringLiteral("RealMeasurementID"), mRealID.toString());
        return true;
    }
    bool Open(const QDomElement& element) override
    {
        mRealID = QUuid(element.attribute(QStringLiteral("RealMeasurementID")));
        return ZDataMeasurement::Open(element);
    }

    Halyx::IMeasurement* mHardware = nullptr;
    QUuid mRealID;
};
