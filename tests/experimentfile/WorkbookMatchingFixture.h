#pragma once

#include "data/api/IRepository.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "experimentfile/WorkbookTestBase.h"
#include "support/FakeHardware.h"
#include "support/WaitFor.h"

#include <QUuid>

#include <memory>
#include <vector>

// A sensor of the fake hardware root whose datasheet group 6 membership the test chooses.
class MatchingSensor : public FakeHardwareSensor
{
public:
    using FakeHardwareSensor::FakeHardwareSensor;
    bool IsInGroup6() const override { return mInGroup6; }
    bool mInGroup6 = false;
};

// What a sensor measurement of a test stands on: its sensor's id and state, and its hardware
// measurement's generic type and ion-selective flag.
struct MatchingHardware
{
    int32_t genericType = 5;
    bool live = true;
    int32_t sensorId = 100;
    bool group6 = false;
    bool ionSelective = false;
};

// The workbook manager beside a repository of its own and a fake hardware root; sensor measurements
// are the engine's, bound to fake hardware whose state decides whether they are live.
class WorkbookMatchingTest : public WorkbookTest
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        // The engine's sensor measurements, as the engine start registers them.
        const SourceClassMaker* earlier =
            ZDataRepository::FindSourceClass(DataMeasSourceType::SensorMeasurement);
        mEarlierSensorClass = earlier != nullptr ? *earlier : SourceClassMaker();
        ZSensorMeasurement::RegisterSourceClass();
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
        ASSERT_NE(mRepository, nullptr);
    }
    void TearDown() override
    {
        mRoot.MeasurementAdded.RemoveHandler(MakeDelegate(mManager, &WorkbookManager::onMeasurementAdded));
        mRoot.MeasurementAvailable.RemoveHandler(
            MakeDelegate(mManager, &WorkbookManager::onMeasurementChanged));
        mRoot.MeasurementEventA.RemoveHandler(MakeDelegate(mManager, &WorkbookManager::onMeasurementChanged));
        mManager->setPageLoading(false);
        // A pass left over must not run against the next test's repository.
        WaitFor([this] { return !mManager->IsPassTimerActive(); });
        ZDataRepository::DestroyInstance();
        mRepository = nullptr;
        mSensors.clear();
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::SensorMeasurement, mEarlierSensorClass);
        WorkbookTest::TearDown();
    }

    MatchingSensor& MakeSensor(const MatchingHardware& hardware, int measurementCount = 1)
    {
        mSensors.push_back(std::make_unique<MatchingSensor>(measurementCount));
        MatchingSensor& sensor = *mSensors.back();
        sensor.mSensorID = hardware.sensorId;
        sensor.mConnected = hardware.live;
        sensor.mInGroup6 = hardware.group6;
        for (auto& measurement : sensor.mOwned) {
            measurement->mMeasurementType = hardware.genericType;
            measurement->mISE = hardware.ionSelective;
        }
        return sensor;
    }

    // A sensor measurement restored from a workbook: registered while the manager listens, as when
    // the Hardware section is loaded.
    ZData::ISensorMeasurement* Restore(const MatchingHardware& hardware)
    {
        MatchingSensor& sensor = MakeSensor(hardware);
        auto* measurement = new ZSensorMeasurement(sensor.At(0).mEUID);
        EXPECT_TRUE(measurement->AttachHardwareMeasurement(&sensor.At(0)));
        ListenWhileRestoring([&] { mRepository->AddDataSource(measurement); });
        return measurement;
    }

    // A sensor that connects: the root announces it, the repository makes its measurements.
    ZData::ISensorMeasurement* Connect(const MatchingHardware& hardware)
    {
        MatchingSensor& sensor = MakeSensor(hardware);
        mRoot.Announce(sensor);
        return mRepository->GetSensorMeasurement(sensor.At(0).mEUID);
    }

    template <typename Step> void ListenWhileRestoring(Step step)
    {
        const auto handler = MakeDelegate(mManager, &WorkbookManager::onDataSourceRestored);
        mRepository->DataSourceAdded.AddHandler(handler);
        step();
        mRepository->DataSourceAdded.RemoveHandler(handler);
    }

    // What the end of an open subscribes.
    void SubscribeHardwareHandlers()
    {
        mRoot.MeasurementAdded.AddHandler(MakeDelegate(mManager, &WorkbookManager::onMeasurementAdded));
        mRoot.MeasurementAvailable.AddHandler(MakeDelegate(mManager, &WorkbookManager::onMeasurementChanged));
        mRoot.MeasurementEventA.AddHandler(MakeDelegate(mManager, &WorkbookManager::onMeasurementChanged));
    }

    // Waits for the pass that a hardware event scheduled.
    bool WaitForPass()
    {
        return WaitFor([this] { return !mManager->IsPassTimerActive(); });
    }

    bool Unmatched(const ZData::IDataSource* source) const
    {
        const auto& list = mManager->GetUnmatchedSensorMeasurements();
        return std::find(list.begin(), list.end(), source) != list.end();
    }

    FakeHardwareRoot mRoot;
    ZDataRepository* mRepository = nullptr;
    std::vector<std::unique_ptr<MatchingSensor>> mSensors;
    SourceClassMaker mEarlierSensorClass;
};
