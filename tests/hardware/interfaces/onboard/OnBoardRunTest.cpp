// The computer's own sensors sampled through the root: samples recorded into a run of the data
// engine's repository, and the microphone's frames delivered straight to its measurements.
#include "hardware/interfaces/onboard/OnBoardRootFixture.h"

#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "hardware/RepositoryRunMixin.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "support/DataSetPairs.h"
#include "support/WaitFor.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>

namespace {

class OnBoardRunTest : public WithRepositoryRun<OnBoardRootTest>
{
protected:
    // The repository follows the root that exists when it is made.
    void OnRootCreated() override
    {
        ZDataRepository::DestroyInstance();
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
    }
    // Polls the running root until each measurement has at least count samples in the run.
    std::map<Halyx::IMeasurement*, Pairs> Record(const QVector<Halyx::IMeasurement*>& measurements,
                                                 size_t count, const std::function<void()>& started = {})
    {
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
        const QUuid run = ZDataParameterManager::GetInstance()->GetRunId(1);
        std::map<Halyx::IMeasurement*, Pairs> recorded;
        EXPECT_EQ(mRoot->StartSampling(false), 0);
        if (started) {
            started();
        }
        EXPECT_TRUE(WaitFor(
            [&] {
                mRoot->PollSampling();
                bool enough = true;
                for (Halyx::IMeasurement* measurement : measurements) {
                    ZDataMeasurement* source = ZDataRepository::ToDataMeasurementObject(
                        mRepository->GetSensorMeasurement(measurement->GetEUID()));
                    const ZDataSet* set = source != nullptr ? source->GetDataSet(run) : nullptr;
                    recorded[measurement] = set != nullptr ? PairsOf(*set) : Pairs();
                    enough = enough && recorded[measurement].size() >= count;
                }
                return enough;
            },
            10000));
        mRoot->StopSampling(true, false);
        mRepository->EndCollection();
        return recorded;
    }
};

// Each period of the run holds the newest reading of the accelerometer and the light sensor.
TEST_F(OnBoardRunTest, AccelerometerAndLightAreRecordedIntoARun)
{
    mTree.AddAccelerometer(250, -500, 1000);
    mTree.AddLightSensor("640");
    ASSERT_NE(StartRoot(), nullptr);
    ASSERT_TRUE(SwitchOn(0));
    ASSERT_TRUE(SwitchOn(3));
    ASSERT_EQ(ChannelSensor(0)->SetSamplePeriod(0.05), 0);
    QVector<Halyx::IMeasurement*> measurements;
    for (const int32_t id : {1, 2, 3}) {
        measurements.append(ChannelSensor(0)->GetMeasurementByID(id));
    }
    measurements.append(ChannelSensor(3)->GetMeasurementByID(1));
    ASSERT_FALSE(measurements.contains(nullptr));

    const std::map<Halyx::IMeasurement*, Pairs> recorded = Record(measurements, 3);
    const double expected[] = {0.25, -0.5, 1.0, 640.0};
    const double periods[] = {0.05, 0.05, 0.05, 0.1};
    for (int m = 0; m < measurements.size(); ++m) {
        SCOPED_TRACE(m);
        const Pairs& pairs = recorded.at(measurements[m]);
        ASSERT_GE(pairs.size(), 3u);
        for (size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_NEAR(pairs[i].first - pairs[0].first, periods[m] * double(i), 1e-9) << i;
            EXPECT_NEAR(pairs[i].second, expected[m], 1e-9) << i;
        }
    }
}

// In level mode the microphone's sensor records the sound's level and its RMS amplitude.
TEST_F(OnBoardRunTest, TheMicrophonesLevelIsRecordedIntoARun)
{
    ASSERT_NE(StartRoot(), nullptr);
    ASSERT_TRUE(SwitchOn(1));
    KorvoSensor* sound = ChannelSensor(1);
    ASSERT_EQ(sound->SetSamplePeriod(0.05), 0);
    const QList<Halyx::IMeasurement*> visible = sound->GetVisibleMeasurements();
    ASSERT_EQ(visible.size(), 2);
    // A steady tone of amplitude 0.5 has an RMS of 0.5 / √2.
    const std::map<Halyx::IMeasurement*, Pairs> recorded = Record({visible[0], visible[1]}, 4, [this] {
        ASSERT_TRUE(mMicrophone->IsRunning());
        ASSERT_TRUE(mMicrophone->PlayContinuously(SoundWaves::Sine(0.5, 441.0, 44100, 4410)));
    });
    const Pairs& level = recorded.at(visible[0]);
    const Pairs& rms = recorded.at(visible[1]);
    ASSERT_GE(rms.size(), 4u);
    const double amplitude = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rms.back().second, amplitude, 0.01);
    EXPECT_NEAR(level.back().second, 10.0 * std::log10(rms.back().second / 1e-6), 0.01);
}

class FrameRecorder : public ZEventHandlerHost
{
public:
    void Follow(KorvoMeasurement& measurement)
    {
        measurement.FrameStartedEvent.AddHandler(MakeDelegate(this, &FrameRecorder::OnStarted));
        measurement.NewDataEvent.AddHandler(MakeDelegate(this, &FrameRecorder::OnData));
        measurement.FrameCompletedEvent.AddHandler(MakeDelegate(this, &FrameRecorder::OnEnded));
    }
    void OnStarted(Halyx::IHalyx&, Halyx::MeasurementEventArgs& args)
    {
        mEvents.append({args.mMeasurement, -1});
    }
    void OnEnded(Halyx::IHalyx&, Halyx::MeasurementEventArgs& args)
    {
        mEvents.append({args.mMeasurement, -2});
    }
    void OnData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        mEvents.append({args.mMeasurement, args.mCount});
        Pairs& pairs = mPairs[args.mMeasurement];
        for (int32_t i = 0; i < args.mCount; ++i) {
            pairs.emplace_back(args.mPairs[2 * i], args.mPairs[2 * i + 1]);
        }
    }

    // (measurement, pair count), -1 for a frame's start and -2 for its end.
    QVector<QPair<Halyx::IMeasurement*, int32_t>> mEvents;
    std::map<Halyx::IMeasurement*, Pairs> mPairs;
};

// Frames of 50 ms at the given period for the sound sensor, and the root's frame mode on; null when
// the root has no trigger state to switch.
KorvoTriggerState* StartFrameMode(KorvoHardware& root, OnBoardSensorInterface& onboard, KorvoSensor& sound,
                                  double period)
{
    EXPECT_EQ(sound.SetSamplePeriod(period), 0);
    onboard.SetSoundSamplingParameters(period, 0.05, 1, 0.0);
    auto* trigger = dynamic_cast<KorvoTriggerState*>(root.GetTriggerState());
    if (trigger != nullptr) {
        trigger->SetFrameMode(true);
    }
    return trigger;
}

// In frame mode a frame bypasses the sensor: between its start and end events the first visible
// measurement gets the levels and the other the waveform, timed from 0 at the sensor's period.
TEST_F(OnBoardRootTest, TheMicrophonesFramesGoStraightToItsMeasurements)
{
    OnBoardSensorInterface* onboard = StartRoot();
    ASSERT_NE(onboard, nullptr);
    ASSERT_TRUE(SwitchOn(1));
    KorvoSensor* sound = ChannelSensor(1);
    const double period = 1.0 / 8000;
    KorvoTriggerState* trigger = StartFrameMode(*mRoot, *onboard, *sound, period);
    ASSERT_NE(trigger, nullptr);
    const QList<Halyx::IMeasurement*> visible = sound->GetVisibleMeasurements();
    ASSERT_EQ(visible.size(), 2);
    FrameRecorder recorder;
    for (Halyx::IMeasurement* measurement : visible) {
        recorder.Follow(*dynamic_cast<KorvoMeasurement*>(measurement));
    }

    ASSERT_EQ(mRoot->StartSampling(false), 0);
    ASSERT_EQ(mMicrophone->OpenedRate(), 8000);
    mMicrophone->SetBlockSize(100);
    const std::vector<float> ramp = SoundWaves::Ramp(0.001, 0.4, 400);
    ASSERT_TRUE(mMicrophone->Play(ramp));
    ASSERT_TRUE(mMicrophone->WaitDelivered());
    EXPECT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return recorder.mEvents.size() >= 6;
    }));
    mRoot->StopSampling(true, false);
    trigger->SetFrameMode(false);

    using Event = QPair<Halyx::IMeasurement*, int32_t>;
    EXPECT_EQ(recorder.mEvents, (QVector<Event>{{visible[0], -1},
                                                {visible[0], 400},
                                                {visible[0], -2},
                                                {visible[1], -1},
                                                {visible[1], 400},
                                                {visible[1], -2}}));
    const Pairs& levels = recorder.mPairs[visible[0]];
    const Pairs& wave = recorder.mPairs[visible[1]];
    ASSERT_EQ(wave.size(), 400u);
    ASSERT_EQ(levels.size(), 400u);
    for (const size_t k : {size_t(0), size_t(1), size_t(399)}) {
        EXPECT_DOUBLE_EQ(wave[k].first, double(k) * period) << k;
        EXPECT_DOUBLE_EQ(levels[k].first, double(k) * period) << k;
        EXPECT_FLOAT_EQ(static_cast<float>(wave[k].second), ramp[k]) << k;
        EXPECT_NEAR(levels[k].second, 10.0 * std::log10(std::fabs(double(ramp[k])) / 1e-6), 1e-4) << k;
    }
}

// Recorded in frame mode, each frame of the microphone takes the place of the one before in the run's
// data sets: they hold the newest frame, timed from 0, never two frames one after the other.
TEST_F(OnBoardRunTest, InFrameModeARunHoldsTheMicrophonesNewestFrame)
{
    OnBoardSensorInterface* onboard = StartRoot();
    ASSERT_NE(onboard, nullptr);
    ASSERT_TRUE(SwitchOn(1));
    KorvoSensor* sound = ChannelSensor(1);
    const double period = 1.0 / 8000;
    KorvoTriggerState* trigger = StartFrameMode(*mRoot, *onboard, *sound, period);
    ASSERT_NE(trigger, nullptr);
    const QList<Halyx::IMeasurement*> visible = sound->GetVisibleMeasurements();
    ASSERT_EQ(visible.size(), 2);
    FrameRecorder recorder;
    recorder.Follow(*dynamic_cast<KorvoMeasurement*>(visible[1]));

    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid run = ZDataParameterManager::GetInstance()->GetRunId(1);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mMicrophone->SetBlockSize(100);
    const std::vector<float> first = SoundWaves::Ramp(0.001, 0.4, 400);
    const std::vector<float> second = SoundWaves::Ramp(-0.001, -0.4, 400);
    for (const std::vector<float>* frame : {&first, &second}) {
        const int framesBefore = recorder.mEvents.count({visible[1], -2});
        ASSERT_TRUE(mMicrophone->Play(*frame));
        ASSERT_TRUE(mMicrophone->WaitDelivered());
        EXPECT_TRUE(WaitFor([&] {
            mRoot->PollSampling();
            return recorder.mEvents.count({visible[1], -2}) > framesBefore;
        }));
    }
    ZDataMeasurement* source =
        ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(visible[1]->GetEUID()));
    ASSERT_NE(source, nullptr);
    mRoot->StopSampling(true, false);
    mRepository->EndCollection();
    trigger->SetFrameMode(false);
    const ZDataSet* set = source->GetDataSet(run);
    ASSERT_NE(set, nullptr);
    const Pairs wave = PairsOf(*set);

    ASSERT_EQ(wave.size(), 400u);
    for (const size_t k : {size_t(0), size_t(1), size_t(399)}) {
        EXPECT_DOUBLE_EQ(wave[k].first, double(k) * period) << k;
        EXPECT_FLOAT_EQ(static_cast<float>(wave[k].second), second[k]) << k;
    }
}

} // namespace
