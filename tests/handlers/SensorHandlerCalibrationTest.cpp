// The sensor requests that read and change calibrations, sensor constants and the one-touch calibrations
// of wireless sensors, over the bridge's live lists.
#include "SensorHandlerConfigFixture.h"
#include "SensorBusEngineRequests.h"

#include "shell/DispatchFixture.h"

#include "bridge/KorvoLibShim.h"
#include "core/page/RaiseEngineEvent.h"
#include "handlers/sensors/SensorHandlerConfigLookups.h"
#include "hardware/KorvoHardware.h"
#include "shell/DataEngineController.h"
#include "shell/RequestObjects.h"
#include "support/RecordingSink.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedModulonDevice.h"

#include "shell/EngineTestTools.h"

#include <QDir>
#include <QTemporaryDir>

namespace SensorHandlerCalibrationTest {

using namespace sensorhandlertest;

class SensorHandlerCalibrationTest : public SensorHandlerFixture
{
protected:
    JsonValue ByNumber(const std::string& method, const Sensor& sensor, int32_t number,
                       JsonValue params = JsonValue::object())
    {
        params["sensorEUID"] = Euid(sensor);
        params["measId"] = number;
        return Call(method, params);
    }

    FakeHardwareInterface mWired; // implements no wireless operation
};

TEST_F(SensorHandlerCalibrationTest, CalibrationSettingsReportPointsTypeAndUnit)
{
    Sensor& plain = Add(2000, {1, 2, 3, 4});
    plain.M(0).mPointMode = 2;
    plain.M(1).mPointMode = 4;
    plain.M(2).mCalibrated = false;
    Measurement inner;
    inner.mPoints[0] = 9;
    inner.mPointMode = 3;
    inner.mUnitName = QStringLiteral("mg/L");
    plain.M(3).mInner = &inner;
    Sensor& rotary = Add(2047, {7});
    rotary.mDistance = 0.3;
    rotary.mResolution = 360;

    const struct
    {
        Sensor* sensor;
        int32_t number;
        const char* settings;
    } kCases[] = {
        {&plain, 1,
         R"({"calibrationType":1,"calibrationUnitName":"V","offsetPoint":{"x":1,"y":2},"scalePoint":{"x":3,"y":4}})"},
        // A point mode the page does not number: the unit only.
        {&plain, 2, R"({"calibrationUnitName":"V","offsetPoint":{"x":1,"y":2},"scalePoint":{"x":3,"y":4}})"},
        {&plain, 3, R"({"offsetPoint":{"x":0,"y":0},"scalePoint":{"x":0,"y":0}})"},
        {&plain, 4,
         R"({"calibrationType":2,"calibrationUnitName":"mg/L","offsetPoint":{"x":9,"y":2},"scalePoint":{"x":3,"y":4}})"},
        {&rotary, 7, R"({"offsetPoint":{"x":0.3,"y":360},"scalePoint":{"x":0,"y":0}})"},
        {&plain, 5, "false"},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(ByNumber("getCalibrationSettingsForSensorMeasurement", *row.sensor, row.number),
                  JsonValue::parse(row.settings));
    }
    EXPECT_EQ(Call("getCalibrationSettingsForSensorMeasurementEUID",
                   {{"sensorEUID", Euid(plain)}, {"measurementEUID", Euid(plain.M(0))}})["calibrationType"],
              1);
    // A measurement of another sensor, an unknown sensor, or missing keys.
    EXPECT_EQ(Call("getCalibrationSettingsForSensorMeasurementEUID",
                   {{"sensorEUID", Euid(rotary)}, {"measurementEUID", Euid(plain.M(0))}}),
              JsonValue(false));
    EXPECT_EQ(
        Call("getCalibrationSettingsForSensorMeasurement", {{"sensorEUID", kUnknownEuid}, {"measId", 1}}),
        JsonValue(false));
    EXPECT_EQ(Call("getCalibrationSettingsForSensorMeasurement", {{"sensorEUID", Euid(plain)}}),
              JsonValue(false));
}

TEST_F(SensorHandlerCalibrationTest, TwoPointCalibrationSetsPointsOrTheRotarySettings)
{
    Sensor& plain = Add(2000, {1, 2});
    plain.M(1).mCanStore = true;
    Sensor& rotary = Add(23013, {7, 8});
    Sensor& older = Add(1130, {1});
    older.M(0).mConstantType = 1; // its speed of sound

    // Without points both are (0, 0); a point's coordinate of another kind counts as 0.
    EXPECT_EQ(ByNumber("calibrateSensorMeasurement", plain, 1), JsonValue(true));
    EXPECT_EQ(plain.M(0).mJournal, QStringList({"point 1 (0, 0)", "point 2 (0, 0)"}));
    EXPECT_EQ(ByNumber("calibrateSensorMeasurement", plain, 2,
                       {{"offsetPoint", {{"x", 1.5}, {"y", "2"}}}, {"scalePoint", {{"x", 3}, {"y", 4}}}}),
              JsonValue(true));
    EXPECT_EQ(plain.M(1).mJournal, QStringList({"point 1 (1.5, 0)", "point 2 (3, 4)", "store"}));
    plain.M(0).mAcceptsPoints = false;
    EXPECT_EQ(ByNumber("calibrateSensorMeasurement", plain, 1), JsonValue(false));
    plain.M(0).mCalibrated = false;
    EXPECT_EQ(ByNumber("calibrateSensorMeasurement", plain, 1), JsonValue(false));

    // Measurement 7 of a rotary sensor keeps its calibration as distance and resolution.
    EXPECT_EQ(
        ByNumber("calibrateSensorMeasurement", rotary, 7, {{"offsetPoint", {{"x", 0.25}, {"y", 180.9}}}}),
        JsonValue(true));
    EXPECT_EQ(rotary.mDistance, 0.25);
    EXPECT_EQ(rotary.mResolution, 180);
    EXPECT_TRUE(rotary.M(0).mJournal.isEmpty());
    EXPECT_EQ(ByNumber("calibrateSensorMeasurement", rotary, 8), JsonValue(true));
    EXPECT_EQ(rotary.M(1).mJournal.size(), 2);

    EXPECT_EQ(Call("calibrateSensorMeasurementWithEUIDs", {{"sensorEUID", Euid(older)},
                                                           {"measurementEUID", Euid(older.M(0))},
                                                           {"offsetPoint", {{"x", 343}, {"y", 1}}}}),
              JsonValue(true));
    EXPECT_EQ(older.M(0).mJournal, QStringList({"constant 343"}));

    for (const JsonValue& params :
         {JsonValue::parse(R"({"measId":1})"), JsonValue{{"sensorEUID", kUnknownEuid}, {"measId", 1}},
          JsonValue{{"sensorEUID", Euid(plain)}, {"measId", 9}}}) {
        EXPECT_EQ(Call("calibrateSensorMeasurement", params), JsonValue(false)) << params.dump();
    }
}

TEST_F(SensorHandlerCalibrationTest, OneTouchCalibrationsGoToTheSensorsInterface)
{
    const struct
    {
        const char* method;
        int32_t sensorId;
        const char* command;
    } kCases[] = {
        {"calibrateWirelessCO2", 2035, "CO2 zero"},
        {"calibrateWirelessAirQuality", 2084, "command 1 (0)"},
        {"calibrateWirelessEthanol", 2087, "command 2 (0)"},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.method);
        const Sensor& sensor = Add(row.sensorId);
        const Sensor& other = Add(row.sensorId + 1);
        const Sensor& detached = Add(row.sensorId, {1}, false);
        mInterface.mJournal.clear();
        mInterface.mAnswer = true;
        EXPECT_EQ(Call(row.method, {{"sensorEUID", Euid(sensor)}}), JsonValue(true));
        mInterface.mAnswer = false;
        EXPECT_EQ(Call(row.method, {{"sensorEUID", Euid(sensor)}}), JsonValue(false));
        EXPECT_EQ(mInterface.mJournal, QStringList({row.command, row.command}));
        EXPECT_EQ(Call(row.method, {{"sensorEUID", Euid(detached)}}), JsonValue(false));
        // Any other sensor, or none, is not calibrated this way.
        EXPECT_EQ(Call(row.method, {{"sensorEUID", Euid(other)}}), JsonValue());
        EXPECT_EQ(Call(row.method, {{"sensorEUID", kUnknownEuid}}), JsonValue());
        EXPECT_EQ(mInterface.mJournal.size(), 2);
    }
}

TEST_F(SensorHandlerCalibrationTest, InterfacesWithoutTheOperationAnswerFalse)
{
    // The interface families implement these only for wireless units.
    Halyx::IInterface& wired = mWired;
    EXPECT_FALSE(wired.CalibrateCO2Zero());
    EXPECT_FALSE(wired.SendDeviceCommand1(0));
    EXPECT_FALSE(wired.SendDeviceCommand2(0));
    mSensors.push_back(std::make_unique<Sensor>(2035, std::initializer_list<int32_t>{1}, &mWired));
    mRoot->mSensors << mSensors.back().get();
    mRoot->Announce(*mSensors.back());
    EXPECT_EQ(Call("calibrateWirelessCO2", {{"sensorEUID", Euid(*mSensors.back())}}), JsonValue(false));
}

TEST_F(SensorHandlerCalibrationTest, ColorimeterAndTurbidityTakeTheirRawReadings)
{
    Sensor& colorimeter = Add(2097, {1, 2, 3, 11});
    Measurement& raw = colorimeter.M(3);
    raw.mCurrent = 812.5;
    raw.mMeasurementType = 5;
    for (int i : {0, 1, 2}) {
        colorimeter.M(i).mRaw = &raw;
    }
    colorimeter.M(1).mInternal = true;
    colorimeter.M(2).mMeasurementType = 22;
    EXPECT_EQ(Call("calibrateWirelessColorimeter", {{"sensorEUID", Euid(colorimeter)}}),
              JsonValue::parse(R"({"result":true})"));
    EXPECT_EQ(colorimeter.M(0).mJournal, QStringList({"point 2 (812.5, 100)", "store"}));
    EXPECT_TRUE(colorimeter.M(1).mJournal.isEmpty());
    EXPECT_TRUE(colorimeter.M(2).mJournal.isEmpty());

    Sensor& turbidity = Add(2042, {1, 2});
    Measurement& first = turbidity.M(0);
    first.mMeasurementType = 35;
    first.mRaw = &turbidity.M(1);
    turbidity.M(1).mCurrent = 40;
    const auto point = [&](const JsonValue& which) {
        return Call("CalibrateWirelessTurbidityPoint",
                    {{"sensorEUID", Euid(turbidity)}, {"whichPoint", which}});
    };
    EXPECT_EQ(point(3), JsonValue::parse(R"({"result":false})"));
    EXPECT_EQ(point(0), JsonValue::parse(R"({"result":false})"));
    EXPECT_TRUE(first.mJournal.isEmpty());
    EXPECT_EQ(point(1.9), JsonValue::parse(R"({"result":true})"));
    EXPECT_EQ(point(2), JsonValue::parse(R"({"result":true})"));
    EXPECT_EQ(first.mJournal, QStringList({"point 1 (40, 0)", "store", "point 2 (40, 100)", "store"}));
    EXPECT_EQ(point("1"), JsonValue());
    // Without the raw companion there is nothing to read.
    first.mRaw = nullptr;
    EXPECT_EQ(point(1), JsonValue::parse(R"({"result":false})"));
    EXPECT_EQ(Call("calibrateWirelessColorimeter", {{"sensorEUID", Euid(turbidity)}}), JsonValue());
}

TEST_F(SensorHandlerCalibrationTest, FactoryConstantsAndCalibrationsAreRestored)
{
    Sensor& sensor = Add(2000, {1, 2});
    sensor.M(0).mConstant = 5;
    sensor.M(0).mFactoryConstant = 7.5;
    EXPECT_EQ(Call("restoreFactoryConstantForSensor", {{"sensorEUID", Euid(sensor)}}),
              JsonValue::parse(R"({"constantValue":7.5,"result":true})"));
    EXPECT_EQ(Call("restoreFactoryConstantForSensor", {{"sensorEUID", kUnknownEuid}}),
              JsonValue::parse(R"({"result":false})"));
    EXPECT_EQ(Call("restoreFactoryConstantForSensor"), JsonValue::parse(R"({"result":false})"));

    EXPECT_EQ(Call("restoreFactoryCalibrationForSensor",
                   {{"sensorEUID", Euid(sensor)}, {"measurementEUID", Euid(sensor.M(1))}}),
              JsonValue(true));
    EXPECT_EQ(sensor.M(1).mJournal, QStringList({"restore factory"}));
    sensor.M(1).mCalibrated = false;
    EXPECT_EQ(Call("restoreFactoryCalibrationForSensor",
                   {{"sensorEUID", Euid(sensor)}, {"measurementEUID", Euid(sensor.M(1))}}),
              JsonValue(false));
    EXPECT_EQ(Call("restoreFactoryCalibrationForSensor",
                   {{"sensorEUID", Euid(sensor)}, {"measurementEUID", kNoUuid}}),
              JsonValue(false));
}

TEST_F(SensorHandlerCalibrationTest, DissolvedOxygenCalibrationsAnswerOnlySuccess)
{
    Sensor& probe = Add(2049, {2, 1});
    Measurement inner;
    probe.M(1).mInner = &inner; // the oxygen methods keep to the outer calibration
    EXPECT_EQ(Call("calibrateOdoDualPt1", {{"sensorEUID", Euid(probe)}}), JsonValue(true));
    EXPECT_EQ(Call("calibrateOdoDualPt2", {{"sensorEUID", Euid(probe)}}), JsonValue(true));
    EXPECT_EQ(Call("calibrateOdoSingle", {{"sensorEUID", Euid(probe)}}), JsonValue(true));
    EXPECT_EQ(probe.M(1).mJournal,
              QStringList({"point 1 (0, 0)", "point 2 (100, 100)", "point 2 (100, 100)"}));
    EXPECT_TRUE(inner.mJournal.isEmpty());
    EXPECT_TRUE(probe.M(0).mJournal.isEmpty());

    probe.M(1).mAcceptsPoints = false;
    EXPECT_EQ(Call("calibrateOdoSingle", {{"sensorEUID", Euid(probe)}}), JsonValue());
    for (const char* method : {"calibrateOdoSingle", "calibrateOdoDualPt1", "calibrateOdoDualPt2"}) {
        EXPECT_EQ(Call(method, {{"sensorEUID", kUnknownEuid}}), JsonValue()) << method;
        EXPECT_EQ(Call(method), JsonValue()) << method;
    }
    Sensor& noOxygen = Add(2049, {2});
    EXPECT_EQ(Call("calibrateOdoDualPt1", {{"sensorEUID", Euid(noOxygen)}}), JsonValue());
}

TEST_F(SensorHandlerCalibrationTest, SalinityAndDeclinationUseTheFirstMeasurementsConstant)
{
    Sensor& probe = Add(2049, {1, 100});
    probe.M(0).mConstant = 35;
    probe.M(1).mConstant = -4;
    Sensor& empty = Add(2049, {});
    const std::string declination = SensorRequestLookups::MeasurementString("Declination");

    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue answer;
    } kCases[] = {
        {"getOdoSalinity", {{"sensorEUID", Euid(probe)}}, 35.0},
        {"getOdoSalinity", {{"sensorEUID", Euid(empty)}}, JsonValue()},
        {"getOdoSalinity", {{"sensorEUID", kUnknownEuid}}, JsonValue()},
        {"setOdoSalinity", {{"sensorEUID", Euid(probe)}, {"salinity", 12.5}}, true},
        {"setOdoSalinity", {{"sensorEUID", Euid(empty)}, {"salinity", 1}}, false},
        {"setOdoSalinity", {{"sensorEUID", kUnknownEuid}, {"salinity", 1}}, false},
        {"setOdoSalinity", {{"sensorEUID", Euid(probe)}}, false},
        {"getOdoSalinity", {{"sensorEUID", Euid(probe)}}, 12.5},
        // Measurement 100 is the second: the first one's constant is the declination.
        {"getDeclination",
         {{"sensorEUID", Euid(probe)}},
         {{"Declination", 12.5}, {"DeclinationTranslation", declination}}},
        {"getDeclination",
         {{"sensorEUID", Euid(empty)}},
         {{"Declination", 0}, {"DeclinationTranslation", declination}}},
        {"getDeclination",
         {{"sensorEUID", kNoUuid}},
         {{"Declination", 0}, {"DeclinationTranslation", declination}}},
        {"getDeclination",
         JsonValue::object(),
         {{"Declination", 0}, {"DeclinationTranslation", declination}}},
    };
    for (const auto& row : kCases) {
        EXPECT_EQ(Call(row.method, row.params), row.answer) << row.method << " " << row.params.dump();
    }
}

TEST_F(SensorHandlerCalibrationTest, CapCoefficientsReachTheSensorWhole)
{
    Sensor& probe = Add(2049);
    // Characters outside ASCII take more bytes than UTF-16 units: the text still arrives whole.
    const std::string text = "K1 \xC3\xA9\xE2\x82\xAC 0A1B";
    EXPECT_EQ(Call("setOdoCapCoefficient", {{"sensorEUID", Euid(probe)}, {"coefficient", text}}),
              JsonValue::parse(R"({"result":true})"));
    EXPECT_EQ(probe.mCommandText.toStdString(), text);
    probe.mCommandError = -3;
    EXPECT_EQ(Call("setOdoCapCoefficient", {{"sensorEUID", Euid(probe)}, {"coefficient", "00"}}),
              JsonValue::parse(R"({"result":false,"error":{"code":-3}})"));
    for (const JsonValue& params :
         {JsonValue{{"sensorEUID", kUnknownEuid}, {"coefficient", "00"}},
          JsonValue{{"sensorEUID", Euid(probe)}, {"coefficient", 0}}, JsonValue{{"coefficient", "00"}}}) {
        EXPECT_EQ(Call("setOdoCapCoefficient", params), JsonValue::object()) << params.dump();
    }
}

TEST_F(SensorHandlerCalibrationTest, RecommendedCalibrationIsOfferedOncePerDevice)
{
    EXPECT_EQ(Call("testForRecommendCalibration"), JsonValue::parse(R"({"promptForCal":false})"));
    Sensor& colorimeter = Add(2041);
    EXPECT_EQ(Call("testForRecommendCalibration"),
              JsonValue({{"promptForCal", true}, {"sensorEUID", Euid(colorimeter)}, {"sensorID", 2041}}));
    EXPECT_EQ(Call("calibrationRecommended", {{"sensorEUID", kNoUuid}}), JsonValue(false));
    EXPECT_EQ(Call("calibrationRecommended"), JsonValue(false));
    EXPECT_EQ(Call("calibrationRecommended", {{"sensorEUID", Euid(colorimeter)}}), JsonValue(true));
    EXPECT_EQ(Call("testForRecommendCalibration"), JsonValue::parse(R"({"promptForCal":false})"));
}

} // namespace SensorHandlerCalibrationTest

namespace SensorHandlerEngineTest {

TEST_F(SensorBusRequestsTest, AScannedSensorIsConfiguredAndCalibratedThroughTheDispatcher)
{
    const std::string euid = PlugForceSensor();
    ASSERT_FALSE(euid.empty());

    EXPECT_EQ(Ask("SensorHandler", "setChangeSign", {{"sensorEUID", euid}, {"changeSign", true}}),
              JsonValue(true));
    EXPECT_EQ(Ask("SensorHandler", "getSensorConfigInfo", {{"sensorEUID", euid}})["changeSign"],
              JsonValue(true));
    QStringList told;
    for (const QString& script : mSink.Scripts()) {
        if (script.contains(QLatin1String("ChangeSignChanged"))) {
            told << script;
        }
    }
    EXPECT_EQ(told,
              QStringList({EngineEventScript(
                  QUuid().toString(), QStringLiteral("ChangeSignChanged"),
                  QStringLiteral("SensorEUID: '%1', changeSign: 1").arg(QString::fromStdString(euid)))}));

    // The force's two-point calibration, read, changed and read back.
    const JsonValue force = {{"sensorEUID", euid}, {"measId", 2}};
    const JsonValue before = Ask("SensorHandler", "getCalibrationSettingsForSensorMeasurement", force);
    EXPECT_EQ(before["offsetPoint"], JsonValue::parse(R"({"x":0.5,"y":-50})")) << before.dump();
    EXPECT_EQ(before["scalePoint"], JsonValue::parse(R"({"x":4.5,"y":50})")) << before.dump();
    // The unit of the raw input the points are measured in.
    EXPECT_EQ(before["calibrationUnitName"], "V") << before.dump();
    JsonValue calibration = force;
    calibration["offsetPoint"] = {{"x", 1}, {"y", -40}};
    calibration["scalePoint"] = {{"x", 4}, {"y", 40}};
    EXPECT_EQ(Ask("SensorHandler", "calibrateSensorMeasurement", calibration), JsonValue(true));
    const JsonValue after = Ask("SensorHandler", "getCalibrationSettingsForSensorMeasurement", force);
    EXPECT_EQ(after["offsetPoint"], calibration["offsetPoint"]) << after.dump();
    EXPECT_EQ(after["scalePoint"], calibration["scalePoint"]) << after.dump();

    // The raw voltage is internal: the page cannot reach it.
    EXPECT_EQ(Ask("SensorHandler", "getCalibrationSettingsForSensorMeasurement",
                  {{"sensorEUID", euid}, {"measId", 1}}),
              JsonValue(false));
}

} // namespace SensorHandlerEngineTest
