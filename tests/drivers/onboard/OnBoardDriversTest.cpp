#include "drivers/onboard/OnBoardAccelerometerDriver.h"
#include "drivers/onboard/OnBoardLightDriver.h"
#include "drivers/onboard/OnBoardTempDriver.h"
#include "platform/sensors/LinuxIioSensors.h"

#include "support/LogCapture.h"
#include "support/devices/SimulatedIioDevices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

class OnBoardDriverTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mTree.IsValid()); }

    OnBoardClock Clock()
    {
        return [this] { return mNowMs; };
    }
    template <class Driver> int CountRead(Driver& driver)
    {
        QVector<std::conditional_t<std::is_same_v<Driver, OnBoardAccelerometerDriver>, AccelerometerSample,
                                   double>>
            samples;
        return driver.ReadSamples(samples) ? samples.size() : -1;
    }

    SimulatedIioDevices mTree;
    LinuxIioSensors mSensors{mTree.Root()};
    double mNowMs = 1000.0;
};

// Outside a run a read gives the newest reading once; in a run each period slot that has passed is
// filled with it, at most 64 a read, the backlog following on later reads; a new start counts from then.
TEST_F(OnBoardDriverTest, AccelerometerSampleAndHold)
{
    const QString device = mTree.AddAccelerometer(0, 500, 1000);
    OnBoardAccelerometerDriver driver(&mSensors, Clock());
    ASSERT_TRUE(driver.IsPresent());
    QVector<AccelerometerSample> samples;
    ASSERT_TRUE(driver.ReadSamples(samples));
    ASSERT_EQ(samples.size(), 1);
    EXPECT_NEAR(samples[0].x, 0.0, 1e-12);
    EXPECT_NEAR(samples[0].y, 0.5, 1e-12);
    EXPECT_NEAR(samples[0].z, 1.0, 1e-12);

    ASSERT_TRUE(driver.StartSampling(0.1));
    // Polled every 50 ms: one sample on every second poll.
    QVector<int> perPoll;
    for (int poll = 0; poll < 6; ++poll) {
        mNowMs += 50.0;
        perPoll.append(CountRead(driver));
    }
    EXPECT_EQ(perPoll, (QVector<int>{1, 0, 1, 0, 1, 0}));

    mTree.SetAcceleration(device, -1000, 0, 0);
    mNowMs += 10000.0;
    samples.clear();
    ASSERT_TRUE(driver.ReadSamples(samples));
    ASSERT_EQ(samples.size(), 64);
    EXPECT_NEAR(samples.last().x, -1.0, 1e-12);
    EXPECT_EQ(CountRead(driver), 36);
    EXPECT_EQ(CountRead(driver), 0);

    ASSERT_TRUE(driver.StopSampling());
    EXPECT_EQ(CountRead(driver), 1);
    mNowMs += 10000.0;
    ASSERT_TRUE(driver.StartSampling(0.5));
    mNowMs += 1000.0;
    EXPECT_EQ(CountRead(driver), 2);
}

// Without the sensor nothing starts or reads; a period that is not a positive number is refused.
TEST_F(OnBoardDriverTest, AbsentSensorsAndBadPeriods)
{
    OnBoardAccelerometerDriver noAccelerometer(&mSensors, Clock());
    OnBoardLightDriver noLight(&mSensors, Clock());
    OnBoardTempDriver noTemperature(&mSensors, Clock());
    OnBoardLightDriver noLayer(nullptr, Clock());
    EXPECT_FALSE(noAccelerometer.IsPresent());
    EXPECT_FALSE(noAccelerometer.StartSampling(0.1));
    EXPECT_EQ(CountRead(noAccelerometer), -1);
    EXPECT_FALSE(noLight.IsPresent());
    EXPECT_FALSE(noLayer.IsPresent());
    EXPECT_EQ(CountRead(noLight), -1);
    EXPECT_FALSE(noTemperature.IsReady());
    EXPECT_EQ(CountRead(noTemperature), -1);

    mTree.AddAccelerometer(0, 0, 1000);
    OnBoardAccelerometerDriver driver(&mSensors, Clock());
    for (const double period :
         {0.0, -0.1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(driver.StartSampling(period)) << period;
        EXPECT_EQ(CountRead(driver), 1) << period;
    }
}

// A vanished accelerometer is let go and found again, under whatever number it comes back; an axis
// with a bad value keeps its last one and prints its error line on standard output at every read, and
// without z the read fails.
TEST_F(OnBoardDriverTest, AccelerometerFaults)
{
    QString device = mTree.AddAccelerometer(1000, 2000, 3000);
    OnBoardAccelerometerDriver driver(&mSensors, Clock());
    EXPECT_EQ(CountRead(driver), 1);

    mTree.RemoveDevice(device);
    EXPECT_EQ(CountRead(driver), -1);
    device = mTree.AddAccelerometer(-1000, 2000, 3000, 4);
    QVector<AccelerometerSample> samples;
    ASSERT_TRUE(driver.ReadSamples(samples));
    EXPECT_NEAR(samples.last().x, -1.0, 1e-12);

    mTree.Write(device, QStringLiteral("in_accel_x_raw"), "broken\n");
    mTree.Write(device, QStringLiteral("in_accel_y_raw"), "1000\n");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(driver.ReadSamples(samples));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ACCELERATION_X_G error!\nACCELERATION_X_G error!\nACCELERATION_X_G error!\n");
    EXPECT_NEAR(samples.last().x, -1.0, 1e-12);
    EXPECT_NEAR(samples.last().y, 1.0, 1e-12);

    mTree.Write(device, QStringLiteral("in_accel_x_raw"), "1000\n");
    mTree.Write(device, QStringLiteral("in_accel_z_raw"), "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CountRead(driver), -1);
    mTree.Remove(device, QStringLiteral("in_accel_z_raw"));
    EXPECT_EQ(CountRead(driver), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ACCELERATION_Z_G error!\n");
}

// The temperature is ready while its device is there and gives a number; its samples follow the
// same stream as the accelerometer's.
TEST_F(OnBoardDriverTest, TemperatureReadiness)
{
    const QString device = mTree.AddTemperatureSensor("21500");
    OnBoardTempDriver driver(&mSensors, Clock());
    EXPECT_TRUE(driver.IsReady());
    QVector<double> samples;
    ASSERT_TRUE(driver.ReadSamples(samples));
    EXPECT_EQ(samples, QVector<double>{21.5});

    struct Step
    {
        const char* what;
        QByteArray text;
        bool ready;
    };
    const Step steps[] = {{"text", "warm\n", false}, {"empty", "", false}, {"back", "-4250\n", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        mTree.Write(device, QStringLiteral("in_temp_ambient_input"), step.text);
        EXPECT_EQ(driver.IsReady(), step.ready);
    }
    ASSERT_TRUE(driver.StartSampling(1.0));
    mNowMs += 3000.0;
    samples.clear();
    ASSERT_TRUE(driver.ReadSamples(samples));
    EXPECT_EQ(samples, QVector<double>(3, -4.25));

    mTree.RemoveDevice(device);
    EXPECT_FALSE(driver.IsReady());
    mTree.AddTemperatureSensor("30000", 9);
    EXPECT_TRUE(driver.IsReady());
}

// A light reading that fails, a value that is no number among them, delivers nothing even in a run;
// the next good value streams again.
TEST_F(OnBoardDriverTest, LightRefusesBadValues)
{
    LogCapture log;
    const QString device = mTree.AddLightSensor("120");
    OnBoardLightDriver driver(&mSensors, Clock());
    ASSERT_TRUE(driver.IsPresent());
    ASSERT_TRUE(driver.StartSampling(0.1));
    mNowMs += 1000.0;
    for (const QByteArray& bad : {QByteArray("dark\n"), QByteArray(""), QByteArray("1e99\n")}) {
        mTree.Write(device, QStringLiteral("in_illuminance_input"), bad);
        QVector<double> samples;
        EXPECT_FALSE(driver.ReadSamples(samples)) << bad.constData();
        EXPECT_TRUE(samples.isEmpty());
    }
    EXPECT_EQ(log.Count(QStringLiteral("On-board light sensor gave a value that is not a number; refused")),
              1);
    mTree.Write(device, QStringLiteral("in_illuminance_input"), "80\n");
    QVector<double> samples;
    ASSERT_TRUE(driver.ReadSamples(samples));
    EXPECT_EQ(samples, QVector<double>(10, 80.0));

    mTree.RemoveDevice(device);
    EXPECT_EQ(CountRead(driver), -1);
    mTree.AddLightSensor("90", 0);
    mNowMs += 100.0;
    samples.clear();
    ASSERT_TRUE(driver.ReadSamples(samples));
    EXPECT_EQ(samples, QVector<double>{90.0});
}

} // namespace
