#include "platform/sensors/LinuxIioSensors.h"

#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedIioDevices.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(IioNumberTest, OnlyOneFiniteDecimalNumberIsAccepted)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1000\n", 1000.0},         {"-512", -512.0},          {" 0.009806650 \n", 0.00980665},
        {"1e3\n", 1000.0},          {"", std::nullopt},        {"\n", std::nullopt},
        {"   \n", std::nullopt},    {"abc\n", std::nullopt},   {"12abc\n", std::nullopt},
        {"1 2\n", std::nullopt},    {"0x10\n", std::nullopt},  {"1,5\n", std::nullopt},
        {"1000\n\n", std::nullopt}, {"nan\n", std::nullopt},   {"inf\n", std::nullopt},
        {"1e300\n", std::nullopt},  {"-2e12\n", std::nullopt},
    };
    // The kernel's numbers have a decimal point whatever the user's locale says.
    CommaDecimalLocale comma;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LinuxIioSensors::ParseNumber(QByteArray(c.text)), c.value);
    }
}

class IioTreeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mTree.IsValid()); }

    SimulatedIioDevices mTree;
    LinuxIioSensors mSensors{mTree.Root()};
};

// Each channel in our units from the kernel's files: processed input, or raw with offset and scale
// (a channel's own before the type's shared one).
TEST_F(IioTreeTest, ChannelsAreReadInOurUnits)
{
    struct Case
    {
        const char* what;
        QVector<QPair<QString, QByteArray>> files;
        IioChannel channel;
        IioReadResult result;
        double value;
    };
    const Case cases[] = {
        {"shared scale",
         {{"in_accel_x_raw", "-1000\n"}, {"in_accel_scale", "0.00980665\n"}},
         IioChannel::AccelX,
         IioReadResult::Ok,
         -1.0},
        {"own scale first",
         {{"in_accel_y_raw", "500\n"}, {"in_accel_y_scale", "0.0392266\n"}, {"in_accel_scale", "9\n"}},
         IioChannel::AccelY,
         IioReadResult::Ok,
         2.0},
        {"offset",
         {{"in_accel_z_raw", "990\n"}, {"in_accel_offset", "10\n"}, {"in_accel_scale", "0.00980665\n"}},
         IioChannel::AccelZ,
         IioReadResult::Ok,
         1.0},
        {"light input",
         {{"in_illuminance_input", "321.5\n"}},
         IioChannel::Illuminance,
         IioReadResult::Ok,
         321.5},
        {"light raw",
         {{"in_illuminance_raw", "200\n"}, {"in_illuminance_scale", "0.5\n"}},
         IioChannel::Illuminance,
         IioReadResult::Ok,
         100.0},
        {"ambient milli degrees",
         {{"in_temp_ambient_input", "21500\n"}, {"in_temp_input", "40000\n"}},
         IioChannel::Temperature,
         IioReadResult::Ok,
         21.5},
        {"plain temperature",
         {{"in_temp_raw", "250\n"}, {"in_temp_scale", "100\n"}},
         IioChannel::Temperature,
         IioReadResult::Ok,
         25.0},
        {"no scale", {{"in_accel_x_raw", "1000\n"}}, IioChannel::AccelX, IioReadResult::Missing, 0.0},
        {"no files", {}, IioChannel::Illuminance, IioReadResult::Missing, 0.0},
        {"text", {{"in_illuminance_input", "high\n"}}, IioChannel::Illuminance, IioReadResult::Invalid, 0.0},
        {"empty", {{"in_illuminance_input", ""}}, IioChannel::Illuminance, IioReadResult::Invalid, 0.0},
        {"huge",
         {{"in_accel_x_raw", "1e20\n"}, {"in_accel_scale", "1\n"}},
         IioChannel::AccelX,
         IioReadResult::Invalid,
         0.0},
        {"bad scale",
         {{"in_accel_x_raw", "1\n"}, {"in_accel_scale", "?\n"}},
         IioChannel::AccelX,
         IioReadResult::Invalid,
         0.0},
        {"longer than an attribute",
         {{"in_illuminance_input", QByteArray(65, '1')}},
         IioChannel::Illuminance,
         IioReadResult::Invalid,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString device = mTree.AddDevice(QStringLiteral("sensor"));
        for (const auto& [file, text] : c.files) {
            mTree.Write(device, file, text);
        }
        double value = 0.0;
        EXPECT_EQ(mSensors.ReadChannel(device, c.channel, value), c.result);
        if (c.result == IioReadResult::Ok) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
}

// The first device by number carries the kind; folders that are not devices and the chip temperature
// of an accelerometer are passed over.
TEST_F(IioTreeTest, TheFirstDeviceOfAKindIsFound)
{
    mTree.AddLightSensor("5", 10);
    const QString light = mTree.AddLightSensor("6", 2);
    QDir(mTree.Root()).mkpath(QStringLiteral("iio:device1x"));
    QDir(mTree.Root()).mkpath(QStringLiteral("trigger0"));
    const QString accelerometer = mTree.AddAccelerometer(0, 0, 1000, 3);
    mTree.Write(accelerometer, QStringLiteral("in_temp_input"), "45000\n");
    EXPECT_EQ(mSensors.FindDevice(IioSensorKind::Light), light);
    EXPECT_EQ(mSensors.FindDevice(IioSensorKind::Accelerometer), accelerometer);
    EXPECT_EQ(mSensors.FindDevice(IioSensorKind::AmbientTemperature), QString());

    const QString plain = mTree.AddDevice(QStringLiteral("thermometer"), 7);
    mTree.Write(plain, QStringLiteral("in_temp_input"), "20000\n");
    EXPECT_EQ(mSensors.FindDevice(IioSensorKind::AmbientTemperature), plain);
    const QString ambient = mTree.AddTemperatureSensor("21000", 8);
    EXPECT_EQ(mSensors.FindDevice(IioSensorKind::AmbientTemperature), ambient);
}

// A computer without the sensors says so once per kind; names that are not plain device folder names
// reach no file.
TEST_F(IioTreeTest, MissingSensorsAndForeignNames)
{
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(mSensors.FindDevice(IioSensorKind::Accelerometer).isEmpty());
        EXPECT_TRUE(mSensors.FindDevice(IioSensorKind::Light).isEmpty());
    }
    EXPECT_EQ(log.Count(QStringLiteral("On-board accelerometer not available")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("On-board ambient-light sensor not available")), 1);

    const QString device = mTree.AddLightSensor("7");
    QDir(mTree.Root()).mkpath(QStringLiteral("elsewhere"));
    mTree.Write(QStringLiteral("elsewhere"), QStringLiteral("in_illuminance_input"), "8\n");
    double value = 0.0;
    for (const QString name :
         {QStringLiteral("elsewhere"),
          QStringLiteral("../") + QFileInfo(mTree.Root()).fileName() + QStringLiteral("/elsewhere"),
          QStringLiteral("iio:device0/../elsewhere"), mTree.Root() + QStringLiteral("/elsewhere")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(mSensors.ReadChannel(name, IioChannel::Illuminance, value), IioReadResult::Missing);
        EXPECT_FALSE(mSensors.IsDevicePresent(name));
    }
    EXPECT_TRUE(mSensors.IsDevicePresent(device));
    mTree.RemoveDevice(device);
    EXPECT_FALSE(mSensors.IsDevicePresent(device));
    EXPECT_EQ(mSensors.ReadChannel(device, IioChannel::Illuminance, value), IioReadResult::Missing);
}

} // namespace
