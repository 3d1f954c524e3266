#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "data/api/IDataTimeSyncAndControl.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIntervalCache.h"
#include "support/FakeHardware.h"
#include "support/FakeSensorMeasurement.h"

#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A sensor measurement whose sensor is its hardware measurement's, so that the repository's summary
// lists it under that sensor.
class StreamedSensorMeasurement : public FakeSensorMeasurement
{
public:
    StreamedSensorMeasurement() : FakeSensorMeasurement(QUuid::createUuid()) {}
    Halyx::ISensor* GetSensor() override { return mHardware != nullptr ? mHardware->GetSensor() : nullptr; }
};

// The master time measurement of the tests: runs of time values on interval storages.
class RunTimeMeasurement : public FakeSensorMeasurementBase
{
public:
    RunTimeMeasurement() : FakeSensorMeasurementBase(QUuid::createUuid()) {}
    bool IsPlainCalculation() const override { return true; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    double GetResolution() const override { return 0.0; }
    Halyx::IMeasurement* GetHardwareMeasurement() override { return nullptr; }

    // A run whose times go from first to last in steps of interval; its id is the run's id.
    QUuid AddRun(double first, double last, double interval)
    {
        const QUuid id = QUuid::createUuid();
        CreateDataSetWithStorages(kRunDataGroup, static_cast<int32_t>(mDataSets.size()) + 1, id, QString(), 1,
                                  true, ZDataRepository::CreateIntervalCache(interval),
                                  ZDataRepository::CreateIntervalCache(interval), 0.0);
        GetDataSet(id)->RestartGeneratedSeries(first, last, false, true);
        return id;
    }
};

// A time sync that answers what the test sets and notes every command it is given.
class FakeTimeSync : public ZData::IDataTimeSyncAndControl
{
public:
    double GetResolution() const override { return mResolution; }
    int32_t GetFrameInfo(int32_t& first, int32_t& second) const override
    {
        first = second = 0;
        return 0;
    }
    double GetOffsetForRun(const QUuid&) const override { return mOffset; }
    double GetDurationForRun(const QUuid&) const override { return mDuration; }
    double GetEarliestTime() const override { return mEarliest; }
    bool IsReady() const override { return true; }
    bool Query(int a, int b) const override { return a == b; }
    void Play() override { mCalls.push_back("Play"); }
    void Pause() override { mCalls.push_back("Pause"); }
    void SetTime(double time) override
    {
        mCalls.push_back("SetTime");
        mTimes.push_back(time);
    }
    void Rewind() override { mCalls.push_back("Rewind"); }
    void Stop() override { mCalls.push_back("Stop"); }
    void SetSpeedExponent(int exponent) override { mCalls.push_back("Speed " + std::to_string(exponent)); }
    void SetMuted(bool muted) override { mCalls.push_back(muted ? "Mute" : "Unmute"); }
    void SetVolume(double) override { mCalls.push_back("Volume"); }

    // Raises the time the player has reached.
    void ReportTime(double time)
    {
        ZData::ZDataReplayTimeUpdatedEventArgs args{ZStoredValue(time)};
        TimeUpdated.Raise(*this, args);
    }
    void ReportPlayback()
    {
        ZData::ZDataReplayTimeUpdatedEventArgs args{ZStoredValue()};
        PlaybackUpdated.Raise(*this, args);
    }
    void ChangeOffset(double offset)
    {
        mOffset = offset;
        ZData::ZDataReplayTimeOffsetChangedEventArgs args(offset);
        TimeOffsetChanged.Raise(*this, args);
    }
    int Count(const std::string& call) const
    {
        return static_cast<int>(std::count(mCalls.begin(), mCalls.end(), call));
    }

    double mResolution = 0.001;
    double mOffset = 0.0;
    double mDuration = 0.0;
    double mEarliest = 0.0;
    std::vector<std::string> mCalls;
    std::vector<double> mTimes;
};

// Notes the replay control's events in order.
class ReplayEvents : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataReplayControl& control)
    {
        control.PlaybackStarted.AddHandler(MakeDelegate(this, &ReplayEvents::OnStarted));
        control.PlaybackPaused.AddHandler(MakeDelegate(this, &ReplayEvents::OnPaused));
        control.SpeedChanged.AddHandler(MakeDelegate(this, &ReplayEvents::OnSpeed));
        control.ReplayTimeUpdated.AddHandler(MakeDelegate(this, &ReplayEvents::OnTime));
        control.VolumeChanged.AddHandler(MakeDelegate(this, &ReplayEvents::OnVolume));
    }
    void OnStarted(ZData::IDataReplayControl&) { mEvents.push_back("Started"); }
    void OnPaused(ZData::IDataReplayControl&) { mEvents.push_back("Paused"); }
    void OnSpeed(ZData::IDataReplayControl&) { mEvents.push_back("Speed"); }
    void OnTime(ZData::IDataReplayControl&, ZData::ZDataReplayTimeUpdatedEventArgs& args)
    {
        mEvents.push_back("Time");
        mTimes.push_back(args.mTime.GetValue());
    }
    void OnVolume(ZData::IDataReplayControl&, ZData::ZDataReplayVolumeChangedEventArgs& args)
    {
        mEvents.push_back("Volume");
        mVolumes.push_back({args.mVolume, args.mMuted});
    }
    int Count(const std::string& event) const
    {
        return static_cast<int>(std::count(mEvents.begin(), mEvents.end(), event));
    }

    std::vector<std::string> mEvents;
    std::vector<double> mTimes;
    std::vector<std::pair<double, bool>> mVolumes;
};

// A repository of its own, a data timer on an injected clock whose master time measurement is a
// test measurement, and a hardware root that lists the sensors the test adds.
class DataTimerTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        MakeTimer();
    }
    // A fresh data timer; the sensors added so far are no longer connected (they stay alive, since
    // the repository's sensor measurements still point at them).
    void MakeTimer()
    {
        mTimer.reset();
        mRoot.mSensors.clear();
        mTimer = std::make_unique<ZDataTimer>(QUuid::createUuid(), &mMaster);
        mTimer->SetClock([this] { return mNow; });
    }
    void TearDown() override
    {
        mTimer.reset();
        RepositoryTest::TearDown();
    }

    // A connected sensor with one hardware measurement and its sensor measurement in the repository.
    FakeHardwareSensor& AddSensor(double samplePeriod)
    {
        mSensors.push_back(std::make_unique<FakeHardwareSensor>(1));
        FakeHardwareSensor& sensor = *mSensors.back();
        sensor.mSamplePeriod = samplePeriod;
        sensor.mSensorID = 100 + static_cast<int32_t>(mSensors.size());
        mRoot.mSensors.append(&sensor);
        auto* measurement = new StreamedSensorMeasurement();
        measurement->AttachHardwareMeasurement(&sensor.At(0));
        mRepository->AddDataSource(measurement);
        return sensor;
    }

    ZDataSet& Axis() const { return *mTimer->GetRecordingDataSet(); }
    double LastTime() const
    {
        ZStoredValue last;
        Axis().GetLastValue(last);
        return last.GetValue();
    }
    double FirstTime() const
    {
        ZStoredValue first;
        Axis().GetValue(0, first);
        return first.GetValue();
    }
    void TickAt(int64_t now)
    {
        mNow = now;
        mTimer->Tick(now);
    }

    int64_t mNow = 100000;
    FakeHardwareRoot mRoot;
    std::vector<std::unique_ptr<FakeHardwareSensor>> mSensors;
    RunTimeMeasurement mMaster;
    std::unique_ptr<ZDataTimer> mTimer;
};
