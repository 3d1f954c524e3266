// The bridge's answers to the sensor requests over a fake root: the sensor and channel list, the live
// snapshot, the ISE measurements, and the small measurement and timer queries. JSON compared parsed.
#include "BridgeFixture.h"

#include "core/format/ZNumberFormatter.h"
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "drivers/camera/CameraAdapter.h"
#include "platform/camera/SimulatedCameraDevices.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace bridgetest;

namespace KorvoLibShimListsTest {

// A measurement whose macro, calibration points, selected input and constant the case sets.
class ListedMeasurement : public Measurement
{
public:
    int32_t GetMacroType() const override { return mMacro; }
    // Works as a calibration kind in the cases below: 0 gives neither calibration flag, 1 gives
    // offset and slope, 2 gives offset without slope.
    int32_t GetCalibrationPointMode() const override { return mKind; }
    bool GetCalibrationPoint1(double& measured, double& standard) const override
    {
        // The measured value is the input axis and the standard value the output axis of the
        // calibration line, so mQ1 and mQ2 are compared with readings while mP1 and mP2 supply the
        // result. Swapping the two would invert the slope.
        measured = mQ1;
        standard = mP1;
        return mHasPoints;
    }
    bool GetCalibrationPoint2(double& measured, double& standard) const override
    {
        measured = mQ2;
        standard = mP2;
        return mHasPoints;
    }
    // The measurement's own unit name is left empty, so a calibration unit name in an answer can
    // come only from mInputUnit.
    QString GetUnitName(bool ofInput) const override { return ofInput ? mInputUnit : QString(); }
    bool HasSelection() const override { return mSelected != nullptr; }
    Halyx::ICalibration* GetSelectedCalibration() override { return mSelected; }
    bool IsDefaultMeasurement() const override { return mDefault; }
    double GetCurrentValue() const override { return mValue; }
    double GetConstantValue() const override { return mConstant; }

    // The defaults describe a plain, uncalibrated measurement. Its points are nevertheless usable:
    // (1, 0) and (3, 10) give a slope of 10 / 2 = 5, so a reading of 2 maps to 5 * (2 - 1) = 5.
    // Several expected values below rest on these numbers.
    int32_t mMacro = 1;
    int32_t mKind = 0;
    bool mHasPoints = true;
    double mP1 = 0.0;
    double mQ1 = 1.0;
    double mP2 = 10.0;
    double mQ2 = 3.0;
    QString mInputUnit = QStringLiteral("mV");
    // Not owned. The case keeps the selected calibration as a local object, which has to live as
    // long as the bridge may be asked about this measurement.
    Halyx::ICalibration* mSelected = nullptr;
    bool mDefault = false;
    double mValue = 0.0;
    double mConstant = 0.0;
};

// A free analog input as a KX700 numbers it.
class AnalogChannel : public Channel
{
public:
    AnalogChannel() { mChannelID = 2; }
    bool IsAnalogInputChannel() const override { return true; }
    QString GetName() const override { return QStringLiteral("Analog 2"); }
};

// A sensor with the settings, measurements and constants the case gives it.
class ListedSensor : public FakeHardwareSensor
{
public:
    // The id is stored in the body, once the base is constructed, so it replaces whatever id the
    // base has set.
    ListedSensor(int32_t id, Halyx::IInterface* owner) : FakeHardwareSensor(0, owner) { mSensorID = id; }

    // Each measurement lives in its own allocation, so the returned reference stays valid when
    // later calls make the vector grow. The cases depend on this, as they hold several of these
    // references at once. The back pointer to the sensor is set here and can be redirected by a
    // case.
    ListedMeasurement& Add(int32_t id)
    {
        mListed.push_back(std::make_unique<ListedMeasurement>());
        mListed.back()->mSensor = this;
        mListed.back()->mID = id;
        return *mListed.back();
    }
    // Constants are kept apart from the measurements, so GetMeasurements does not report them. The
    // name is built from the id, for example "Constant 102", which lets a case tell from the
    // answer which constant was chosen.
    ListedMeasurement& AddConstant(int32_t id, double value)
    {
        mConstantsOwned.push_back(std::make_unique<ListedMeasurement>());
        ListedMeasurement& constant = *mConstantsOwned.back();
        constant.mSensor = this;
        constant.mID = id;
        constant.mConstant = value;
        constant.mName = QStringLiteral("Constant %1").arg(id);
        return constant;
    }
    // The flag is ignored: the fake returns its full list in the order of the Add calls.
    QList<Halyx::IMeasurement*> GetMeasurements(bool) const override { return Pointers(mListed); }
    QList<Halyx::IMeasurement*> GetConstants() const override { return Pointers(mConstantsOwned); }
    // The mISE flag is read on each call, so a case may set it after Add has returned. The order
    // of the Add calls is kept.
    QList<Halyx::IMeasurement*> GetISEMeasurements() const override
    {
        QList<Halyx::IMeasurement*> ise;
        for (const auto& measurement : mListed) {
            if (measurement->mISE) {
                ise << measurement.get();
            }
        }
        return ise;
    }
    // A fixed set of ids stands in for the sensor's own knowledge. Two of them, 266 and 1129,
    // serve as adapters in the cases below.
    bool IsDigitalTimingSensor() const override
    {
        return mSensorID == 1128 || mSensorID == 1129 || mSensorID == 266 || mSensorID == 2055;
    }
    // Differs from the plain name by its suffix, so that a qualified name in the snapshot can be
    // told from an unqualified one.
    QString GetFullName() const override { return mName + QStringLiteral(", Ch 1"); }
    bool SupportsZeroOnStart() const override { return mZeroable; }
    // True by default and independent of mZeroable. The answers can therefore show
    // shouldZeroOnStart as true next to supportsZeroing as false, as sensor 2075 does.
    bool GetZeroOnStart() const override { return mZeroOnStart; }
    bool SupportsGain() const override { return mGainable; }
    // A fixed gain, which appears as gainIndex 2. Whether the key is present at all is steered by
    // mGainable; the same split holds for the sign, where mSignChangeable decides and the value is
    // fixed.
    int32_t GetGain() const override { return 2; }
    bool CanChangeSign() const override { return mSignChangeable; }
    bool GetChangeSign() const override { return true; }
    // A recognisable number that should come back unchanged as UKTimingConfigurationType.
    int32_t GetTimingConfigurationType() const override { return 9; }
    bool IsFirstSensorOnInterface() const override { return mFirst; }

    std::vector<std::unique_ptr<ListedMeasurement>> mListed;
    std::vector<std::unique_ptr<ListedMeasurement>> mConstantsOwned;
    bool mZeroable = false;
    bool mZeroOnStart = true;
    bool mGainable = false;
    bool mSignChangeable = false;
    bool mFirst = true;

private:
    // Hands out plain pointers while the vectors keep ownership, so a returned list must not be
    // used after the sensor is gone.
    static QList<Halyx::IMeasurement*> Pointers(const std::vector<std::unique_ptr<ListedMeasurement>>& owned)
    {
        QList<Halyx::IMeasurement*> list;
        for (const auto& measurement : owned) {
            list << measurement.get();
        }
        return list;
    }
};

// The bridge over the fake root with the shipped datasheets and a repository that holds the sources the
// case registers.
class ListsTest : public KorvoLibShimTest
{
protected:
    // Runs once before the first case of the suite, so the cases share the loaded datasheets.
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void SetUp() override
    {
        ASSERT_TRUE(mStaging.isValid());
        ASSERT_TRUE(QDir(mStaging.path()).mkdir(QStringLiteral("data")));
        // The staging path is global state. The old one is saved before it is replaced so that
        // TearDown can put it back for the suites that follow.
        mOldStaging = GetExperimentStagingPath();
        SetExperimentStagingPath(QDir(mStaging.path()));
        ZDataRepository::CreateInstance();
        // The base set-up comes after the staging path and the repository, so both exist by the
        // time the base prepares its part.
        KorvoLibShimTest::SetUp();
        mInterface.mEUID = QUuid::createUuid();
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: the base first, while the repository
        // still exists, then the repository, and last the path it was created under.
        KorvoLibShimTest::TearDown();
        ZDataRepository::DestroyInstance();
        SetExperimentStagingPath(mOldStaging);
    }

    // A sensor of the root; announced, it has an entry of the bridge.
    ListedSensor& MakeListed(int32_t id, bool announce = true, Halyx::IInterface* owner = nullptr)
    {
        // A null owner means the fixture's interface. A case that wants a sensor without any
        // interface has to clear mInterface on the returned sensor instead.
        mListed.push_back(std::make_unique<ListedSensor>(id, owner != nullptr ? owner : &mInterface));
        ListedSensor& sensor = *mListed.back();
        sensor.mName = QStringLiteral("Sensor %1").arg(id);
        // Sensors join the root in call order, and the sensor list and the snapshot are expected
        // to follow that order. Moving a MakeListed call in a case therefore changes its expected
        // result.
        mRoot.mSensors << &sensor;
        if (announce) {
            // Raised last, when the sensor already has its name and its place in the root, so that
            // a listener sees it complete.
            mRoot.Raise(mRoot.SensorAnnounced, sensor);
        }
        return sensor;
    }
    // The measurement in the bridge's list and, when asked, with its source in the repository.
    void List(ListedMeasurement& measurement, bool withSource = true)
    {
        AddMeasurement(measurement);
        if (withSource) {
            // The source takes the measurement's own EUID, which is the key the repository is
            // later searched by. With a different id the bridge could not match the source to the
            // measurement.
            auto* source = new ZSensorMeasurement(measurement.GetEUID());
            ASSERT_TRUE(source->AttachHardwareMeasurement(&measurement));
            ZDataRepository::GetInstance()->AddDataSource(source);
        }
    }
    // The sensor must have been announced, since only then does it have an entry. The pointer is
    // carried out of the ReadLists callback so that a case can change the entry's adapter fields
    // directly.
    KLSSensorEntry& EntryOf(const Halyx::ISensor& sensor)
    {
        KLSSensorEntry* found = nullptr;
        mBridge->ReadLists([&](const QList<KLSSensorEntry*>& entries, const QList<KLSMeasurement*>&) {
            for (KLSSensorEntry* entry : entries) {
                if (entry->sensor == &sensor) {
                    found = entry;
                }
            }
        });
        EXPECT_NE(found, nullptr);
        return *found;
    }
    // A null filter means no filter. The four flags are, in order: all measurements, calibration
    // only, cameras, and configuration info.
    JsonValue List(bool all, bool calibratable, bool cameras, bool configInfo, const QUuid& filter = QUuid())
    {
        JsonValue result;
        mBridge->GetSensorAndChannelList(all, calibratable, cameras, configInfo, filter, result);
        return result;
    }
    JsonValue Snapshot(bool qualify, bool calibration)
    {
        JsonValue result;
        mBridge->GetOneSample(qualify, calibration, result);
        return result;
    }

    static std::string Braced(const QUuid& id) { return id.toString(QUuid::WithBraces).toStdString(); }
    // Only the keys named, those the object has.
    static JsonValue Pick(const JsonValue& object, std::initializer_list<const char*> keys)
    {
        // Starts as an empty object and not as null, so an object with none of the keys compares
        // equal to JsonValue::object().
        JsonValue picked = JsonValue::object();
        for (const char* key : keys) {
            // Absent keys are skipped without failing. Naming a key that the expected JSON lacks
            // thus checks that the answer leaves it out, and many of the comparisons below do so
            // on purpose.
            if (object.contains(key)) {
                picked[key] = object[key];
            }
        }
        return picked;
    }
    // The listed sensor object of the id; null when the list leaves it out.
    static JsonValue SensorOf(const JsonValue& list, int32_t id)
    {
        for (const JsonValue& sensor : list["sensorList"]) {
            if (sensor["sensorId"] == id) {
                return sensor;
            }
        }
        return nullptr;
    }

    QTemporaryDir mStaging;
    QDir mOldStaging;
    Interface mInterface;
    // The root and the bridge see these sensors through pointers, so they are owned here. Fixture
    // members outlive TearDown, which means the sensors are still there while the base is taken
    // down.
    std::vector<std::unique_ptr<ListedSensor>> mListed;
};

// Nine sensors are made and seven are expected back: 21000 belongs to a group that is left out,
// and 1129 was never announced. Each of the remaining ones shows a different mix of configuration
// keys.
TEST_F(ListsTest, TheSensorListOffersWhatEachListedSensorCanBeConfiguredFor)
{
    MakeListed(21000);               // a group the page never sees
    MakeListed(1129, false);         // an adapter without an entry of its own
    MakeListed(266);                 // an adapter waiting for its configuration
    MakeListed(23009);               // a timer of type 0
    MakeListed(23010);               // no timer
    MakeListed(2041).mFirst = false; // can be calibrated, not the interface's default sensor
    MakeListed(2021);                // an ISE sensor
    ListedSensor& configurable = MakeListed(2033);
    configurable.mZeroable = true;
    configurable.mGainable = true;
    configurable.mSignChangeable = true;
    configurable.AddConstant(101, 1.5);
    configurable.AddConstant(102, 7200.0);
    ListedSensor& plain = MakeListed(2075);
    plain.AddConstant(5, 3.0);

    const JsonValue list = List(false, false, false, true);
    std::vector<int32_t> listed;
    for (const JsonValue& sensor : list["sensorList"]) {
        listed.push_back(sensor["sensorId"].get<int32_t>());
        // No measurement is added in this case, yet the key must be there as an empty array and
        // not be missing or null.
        EXPECT_EQ(sensor["measurements"], JsonValue::array());
    }
    EXPECT_EQ(listed, (std::vector<int32_t>{266, 23009, 23010, 2041, 2021, 2033, 2075}));

    // Each case is compared on this full set of keys, so every key missing from its expected text
    // is asserted to be absent. That is how 23010 is shown not to be a timer, and 2075 to have
    // neither a gain nor a sign setting.
    const std::initializer_list<const char*> keys = {
        "configureISE",        "configureChannel",   "configureSensor",
        "calibrateSensor",     "sensorIsTimer",      "isDefaultSensorForInterface",
        "timerType",           "sensorType",         "UKTimingConfigurationType",
        "shouldZeroOnStart",   "supportsZeroing",    "gainIndex",
        "sensorConstantValue", "sensorConstantName", "changeSign"};
    const struct
    {
        int32_t id;
        const char* expected;
    } cases[] = {
        {266,
         R"({"configureISE":false,"configureChannel":true,"configureSensor":false,"calibrateSensor":false,
                  "isDefaultSensorForInterface":true})"},
        {23009,
         R"({"configureISE":false,"configureChannel":false,"configureSensor":false,"calibrateSensor":false,
                    "isDefaultSensorForInterface":true,"sensorIsTimer":true,"timerType":0,"sensorType":6,
                    "UKTimingConfigurationType":9})"},
        {23010,
         R"({"configureISE":false,"configureChannel":false,"configureSensor":false,"calibrateSensor":false,
                    "isDefaultSensorForInterface":true})"},
        {2041,
         R"({"configureISE":false,"configureChannel":false,"configureSensor":false,"calibrateSensor":true,
                   "isDefaultSensorForInterface":false})"},
        {2021,
         R"({"configureISE":true,"configureChannel":false,"configureSensor":false,"calibrateSensor":false,
                   "isDefaultSensorForInterface":true})"},
        // Of sensor 2033's constants only measurement 102 counts.
        {2033,
         R"({"configureISE":false,"configureChannel":false,"configureSensor":true,"calibrateSensor":false,
                   "isDefaultSensorForInterface":true,"shouldZeroOnStart":true,"supportsZeroing":true,
                   "gainIndex":2,"sensorConstantValue":7200,"sensorConstantName":"Constant 102",
                   "changeSign":true})"},
        {2075,
         R"({"configureISE":false,"configureChannel":false,"configureSensor":true,"calibrateSensor":false,
                   "isDefaultSensorForInterface":true,"shouldZeroOnStart":true,"supportsZeroing":false,
                   "sensorConstantValue":3,"sensorConstantName":"Constant 5"})"},
    };
    for (const auto& c : cases) {
        // Puts the sensor id into the failure message, since the cases all fail on the same line.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Pick(SensorOf(list, c.id), keys), JsonValue::parse(c.expected));
    }
    // Without the configuration info no setting is described.
    EXPECT_EQ(Pick(SensorOf(List(false, false, false, false), 2033), {"shouldZeroOnStart", "gainIndex"}),
              JsonValue::object());
}

// Measurements are described from the bridge's list, but only where the repository has a source
// for them. The case uses one of each kind: calibratable, plain, without a source, and an ISE
// measurement calibrated through its selected input.
TEST_F(ListsTest, TheSensorListDescribesTheMeasurementsTheRepositoryHolds)
{
    ListedSensor& calibrated = MakeListed(2041);
    ListedMeasurement& twoPoint = calibrated.Add(1);
    twoPoint.mMacro = 7;
    twoPoint.mKind = 1;
    twoPoint.mDefault = true;
    ListedMeasurement& other = calibrated.Add(2);
    ListedMeasurement& unsourced = calibrated.Add(3);
    // Has the same macro as the two-point measurement, so the missing source is the reason it is
    // left out, both from the full list and from the calibration list.
    unsourced.mMacro = 7;
    ListedSensor& ise = MakeListed(2021);
    ListedMeasurement& electrode = ise.Add(1);
    electrode.mISE = true;
    electrode.mEnabled = false;
    // The calibration of the selected input stands for the measurement's own.
    ListedMeasurement input;
    // The electrode itself keeps kind 0 and the unit "mV". The expected "IsCalibratable":true and
    // the unit "V" can therefore only have come from this selected input.
    input.mKind = 3;
    input.mInputUnit = QStringLiteral("V");
    electrode.mSelected = &input;
    List(twoPoint);
    List(other);
    List(unsourced, false);
    List(electrode);

    const std::initializer_list<const char*> keys = {
        "measurementId", "measurementEUID", "IsCalibratable", "calibrationUnitName",
        "enabled",       "isISE",           "IsDefaultMeas"};
    // Reduces the measurements of one sensor to the compared keys and keeps their order.
    const auto described = [&](const JsonValue& list, int32_t sensorId) {
        JsonValue measurements = JsonValue::array();
        const JsonValue sensor = SensorOf(list, sensorId);
        for (const JsonValue& measurement : sensor["measurements"]) {
            measurements.push_back(Pick(measurement, keys));
        }
        return measurements;
    };
    const JsonValue all = List(true, false, false, false);
    const std::string twoPointId = Braced(twoPoint.GetEUID());
    const std::string otherId = Braced(other.GetEUID());
    // The second measurement has kind 0, so it is not calibratable and carries no calibration unit
    // name. IsDefaultMeas and isISE are expected only where they are true, not as false elsewhere.
    EXPECT_EQ(described(all, 2041),
              JsonValue::parse(R"([{"measurementId":1,"measurementEUID":")" + twoPointId +
                               R"(","IsCalibratable":true,"calibrationUnitName":"mV","enabled":true,
                                  "IsDefaultMeas":true},
                                 {"measurementId":2,"measurementEUID":")" +
                               otherId + R"(","IsCalibratable":false,"enabled":true}])"));
    // An ISE measurement carries the hardware's enabled state, not the source's.
    EXPECT_EQ(described(all, 2021),
              JsonValue::parse(R"([{"measurementId":1,"measurementEUID":")" + Braced(electrode.GetEUID()) +
                               R"(","IsCalibratable":true,"calibrationUnitName":"V","enabled":false,
                                  "isISE":true}])"));
    // Asked for calibration only: the calibratable sensors' two-point measurements.
    const JsonValue calibration = List(false, true, false, false);
    // Of the three measurements of 2041, the second fails on its macro and the third on its
    // missing source, which leaves the first. Sensor 2021 has a calibratable measurement, but it
    // is not a two-point one, so its array is empty.
    EXPECT_EQ(described(calibration, 2041).size(), 1u);
    EXPECT_EQ(described(calibration, 2041)[0]["measurementId"], 1);
    EXPECT_EQ(described(calibration, 2021), JsonValue::array());

    // A sensor whose measurements have no source appends nothing and says so.
    JsonValue array = JsonValue::array();
    // The array is added to and not replaced: it holds one entry after this call, and still one
    // after the call that finds nothing to append.
    EXPECT_TRUE(mBridge->AppendMeasurementEntries(calibrated, true, array));
    EXPECT_EQ(array.size(), 1u);
    ListedSensor& unlisted = MakeListed(100);
    unlisted.Add(1);
    EXPECT_FALSE(mBridge->AppendMeasurementEntries(unlisted, false, array));
    EXPECT_EQ(array.size(), 1u);
}

// One request with a filter and one without run over the same root. The filter is matched against
// the interface's EUID, and it also drops the channels and cameras even though the cameras are
// asked for.
TEST_F(ListsTest, AnInterfaceFilterListsItsSensorsOnlyAndTheCamerasComeWithoutOne)
{
    Interface other;
    other.mEUID = QUuid::createUuid();
    MakeListed(100);
    MakeListed(101, true, &other);
    ListedSensor& loose = MakeListed(102);
    // A sensor without an interface can match no filter, but it still counts in the unfiltered
    // list, where three sensors are expected.
    loose.mInterface = nullptr;
    // A connected KX700 with its analog channel 2 free: offered without a filter only.
    AnalogChannel free;
    Interface kx700;
    kx700.mType = 22;
    kx700.mConnected = true;
    free.mInterface = &kx700;
    kx700.mChannels = {&free};
    mRoot.mInterfaces = {&kx700};
    auto cameras = std::make_unique<SimulatedCameraDevices>();
    // The plain pointer is taken before ownership moves to the adapter, so that the case can go on
    // changing the camera names. It is valid until the next SetDevices call.
    SimulatedCameraDevices* devices = cameras.get();
    CameraAdapter::GetInstance()->SetDevices(std::move(cameras));
    devices->SetNames({QStringLiteral("Front"), QStringLiteral("Document camera")});

    const JsonValue filtered = List(false, false, true, false, other.mEUID);
    ASSERT_EQ(filtered["sensorList"].size(), 1u);
    EXPECT_EQ(filtered["sensorList"][0]["sensorId"], 101);
    EXPECT_FALSE(filtered.contains("cameraList"));
    EXPECT_FALSE(filtered.contains("analogChannels"));
    EXPECT_FALSE(filtered.contains("digitalChannels"));
    // A filter that matches no interface is not an error: the answer is an empty sensor list and
    // no other key.
    EXPECT_EQ(List(false, false, true, false, QUuid::createUuid()), JsonValue::parse(R"({"sensorList":[]})"));

    const JsonValue all = List(false, false, true, false);
    EXPECT_EQ(all["sensorList"].size(), 3u);
    EXPECT_EQ(all["analogChannels"],
              JsonValue::parse(R"([{"channelIdString":"Analog 2","analogChIndex":98}])"));
    // The connected interface has no digital channel, so the key is present with an empty array.
    // Under a filter the key is missing altogether.
    EXPECT_EQ(all["digitalChannels"], JsonValue::array());
    EXPECT_EQ(all["cameraList"],
              JsonValue::parse(R"([{"cameraName":"Front","cameraIndex":0,"previewASAP":false},
        {"cameraName":"Document camera","cameraIndex":1,"previewASAP":false}])"));
    // Not asking for cameras leaves the key out, while asking when there are none gives an empty
    // array.
    EXPECT_FALSE(List(false, false, false, false).contains("cameraList"));
    devices->SetNames({});
    EXPECT_EQ(List(false, false, true, false)["cameraList"], JsonValue::array());
    // The adapter is a single shared instance, so it gets fresh devices here to keep this case's
    // cameras out of later ones. The devices pointer must not be used after this.
    CameraAdapter::GetInstance()->SetDevices(std::make_unique<SimulatedCameraDevices>());
}

// For the timers the type is the id less 23000, so 23053 gives 53. Two ids stand out: 23009 is a
// timer of type 0, and 23010 is no timer although its type is still 10.
TEST_F(ListsTest, TimerSensorsAndTheirTypes)
{
    const struct
    {
        int32_t id;
        bool timer;
        int32_t type;
    } cases[] = {{23001, true, 1},  {23008, true, 8},  {23009, true, 0},  {23010, false, 10},
                 {23011, true, 11}, {23018, true, 18}, {23019, true, 19}, {23050, true, 50},
                 {23053, true, 53}, {23012, false, 0}, {2041, false, 0}};
    for (const auto& c : cases) {
        // A value no case expects, which shows that the type is written even when the answer is
        // false.
        int32_t type = -7;
        EXPECT_EQ(KorvoLibShim::IsTimerSensor(c.id, type), c.timer) << c.id;
        EXPECT_EQ(type, c.type) << c.id;
    }
}

TEST_F(ListsTest, TheSnapshotHoldsEveryLiveEntryWithItsMeasurementsValues)
{
    // Without sensors the answer is one sample holding an empty sensor list, not an empty array.
    EXPECT_EQ(Snapshot(false, false), JsonValue::parse("[[]]"));

    ListedSensor& thermometer = MakeListed(2075);
    thermometer.mGainable = true;
    thermometer.AddConstant(4, 2.5);
    ListedMeasurement& temperature = thermometer.Add(1);
    temperature.mNativeUnit = 512; // degrees C, shown in degrees F
    temperature.mDefaultUnit = 512;
    temperature.mUnitType = 513;
    temperature.mValue = 100.0;
    temperature.mName = QStringLiteral("Temperature");
    List(temperature);
    MakeListed(23010);
    ListedSensor& adapter = MakeListed(1129);
    ListedSensor& configured = MakeListed(2041);
    // The adapter's entry points to the entry of the sensor it is configured as. Both sensors must
    // be announced before this, or there would be no entries to link.
    EntryOf(adapter).adapterConfiguration = &EntryOf(configured);
    EntryOf(adapter).adapterState = 1;

    const JsonValue snapshot = Snapshot(false, false);
    ASSERT_EQ(snapshot.size(), 1u);
    const JsonValue& sensors = snapshot[0];
    // Four sensors were announced and three entries are expected, so one of them is not reported
    // on its own. The dump shows which ones came through if the count is off.
    ASSERT_EQ(sensors.size(), 3u) << sensors.dump();
    const std::string interface = Braced(mInterface.mEUID);
    const JsonValue expected = JsonValue::parse(R"({"isOnboardSensor":false,"interfaceEUID":")" + interface +
                                                R"(","sensorId":2075,"deviceId":7,
            "sensorEUID":")" + Braced(thermometer.GetEUID()) +
                                                R"(","sensorName":"Sensor 2075",
            "sensorIsOn":true,"adapterState":-1,"needsDatasheetSelection":false,
            "dataSheetSelectionHasBeenDismissed":true,"shouldZeroOnStart":true,"supportsZeroing":false,
            "gainIndex":2,"sensorConstantValue":2.5})");
    // A copy, so that the measurements can be cut out and the rest compared as a whole. An
    // unexpected extra key on the sensor then fails the comparison too. The measurements are
    // checked separately because their unit name comes from the resource strings.
    JsonValue first = sensors[0];
    const JsonValue measurements = first["measurements"];
    first.erase("measurements");
    EXPECT_EQ(first, expected);
    ASSERT_EQ(measurements.size(), 1u);
    JsonValue measurement = measurements[0];
    // The bridge's unit name is the dictionary's, which has none here: the resource strings name it.
    EXPECT_EQ(measurement["units"], measurement["unitName"]);
    EXPECT_FALSE(measurement["units"].get<std::string>().empty());
    // The value is converted to the display unit: 100 * 9 / 5 + 32 = 212. The two calibration keys
    // are named but not expected, because this snapshot was taken without calibration.
    EXPECT_EQ(Pick(measurement, {"measurementId", "measurementName", "value", "unitType", "measurementType",
                                 "time", "sampleCount", "shouldCalibrateOffset", "calibrationY"}),
              JsonValue::parse(R"({"measurementId":1,"measurementName":"Temperature","value":212,
                                   "unitType":513,"measurementType":1000,"time":0,"sampleCount":1})"));

    // The reported timer type 10 is the one IsTimerSensor gives for id 23010, while the sensor id
    // in the answer is 1128.
    EXPECT_EQ(Pick(sensors[1], {"sensorId", "sensorIsTimer", "timerType", "UKTimingConfigurationType"}),
              JsonValue::parse(R"({"sensorId":1128,"sensorIsTimer":true,"timerType":10,
                                   "UKTimingConfigurationType":9})"));
    EXPECT_EQ(sensors[2]["sensorId"], 2041);

    // Without an interface the sensor names the null interface.
    thermometer.mInterface = nullptr;
    // The device id goes away together with the interface, while the interface EUID stays as the
    // null id.
    EXPECT_EQ(Pick(Snapshot(false, false)[0][0], {"interfaceEUID", "deviceId", "isOnboardSensor"}),
              JsonValue::parse(R"({"interfaceEUID":"{00000000-0000-0000-0000-000000000000}",
                                   "isOnboardSensor":false})"));
}

// Three measurements cover the ways a calibration can be found: on the measurement itself, on its
// selected input, and not at all. The first two read 2.0 through the default points and so map to
// 5.
TEST_F(ListsTest, TheSnapshotMapsValuesThroughTheCalibrationWhenAsked)
{
    ListedSensor& sensor = MakeListed(2041);
    ListedMeasurement& offsetAndSlope = sensor.Add(1);
    offsetAndSlope.mKind = 1;
    offsetAndSlope.mValue = 2.0;
    ListedMeasurement& selector = sensor.Add(2);
    ListedMeasurement input;
    input.mKind = 2;
    input.mInputUnit = QStringLiteral("V");
    // The selector's own kind stays 0, so the offset flag and the unit "V" show that the input's
    // calibration was used.
    selector.mSelected = &input;
    selector.mValue = 2.0;
    ListedMeasurement& uncalibrated = sensor.Add(3);
    for (ListedMeasurement* measurement : {&offsetAndSlope, &selector, &uncalibrated}) {
        List(*measurement);
    }
    const std::initializer_list<const char*> keys = {"calibrationY",         "hasSelectedInputCal",
                                                     "calibrationUnitName",  "shouldCalibrateOffset",
                                                     "shouldCalibrateSlope", "calibrationYFormatted"};
    const JsonValue measurements = Snapshot(false, true)[0][0]["measurements"];
    ASSERT_EQ(measurements.size(), 3u);
    // The mapped value in five significant figures, not the value read.
    ZNumberFormatter formatter;
    // The expected text is produced by the same formatter class with explicit settings, so the
    // case does not depend on how 5.0 is written out. These settings have to match the ones the
    // bridge uses.
    formatter.SetOutputFormatMode(2);
    formatter.SetSignificantFigures(5);
    const std::string five = formatter.FormatValue(5.0).toStdString();
    EXPECT_EQ(Pick(measurements[0], keys), JsonValue::parse(R"({"calibrationY":5,"calibrationYFormatted":")" +
                                                            five + R"(","hasSelectedInputCal":false,
                                   "calibrationUnitName":"mV","shouldCalibrateOffset":true,
                                   "shouldCalibrateSlope":true})"));
    EXPECT_EQ(Pick(measurements[1], keys), JsonValue::parse(R"({"calibrationY":5,"calibrationYFormatted":")" +
                                                            five + R"(","hasSelectedInputCal":true,
                                   "calibrationUnitName":"V","shouldCalibrateOffset":true,
                                   "shouldCalibrateSlope":false})"));
    // Without a calibration both flags are still given, as false, but there is no mapped value, no
    // unit name and no hasSelectedInputCal.
    EXPECT_EQ(Pick(measurements[2], keys),
              JsonValue::parse(R"({"shouldCalibrateOffset":false,"shouldCalibrateSlope":false})"));
    // When calibration is not asked for, even the flags are missing, also for a measurement that
    // has a calibration.
    EXPECT_EQ(Pick(Snapshot(false, false)[0][0]["measurements"][0], keys), JsonValue::object());
}

// The line runs through (measured, standard) pairs: p1 + (x - q1) * (p2 - p1) / (q2 - q1). At 3
// this gives 0 + 2 * 10 / 2 = 10. Where no line can be drawn the result is 0 and not the reading
// itself.
TEST_F(ListsTest, TheLineThroughTheCalibrationPoints)
{
    ListedMeasurement calibration;
    const struct
    {
        const char* name;
        bool hasPoints;
        double q2;
        double x;
        double expected;
    } cases[] = {
        {"(1, 0) and (3, 10) at 2", true, 3.0, 2.0, 5.0},
        {"(1, 0) and (3, 10) at 3", true, 3.0, 3.0, 10.0},
        {"no points", false, 3.0, 2.0, 0.0},
        {"both points at one input", true, 1.0, 2.0, 0.0},
    };
    for (const auto& c : cases) {
        // One calibration object serves all cases, so both fields are set every time and nothing
        // carries over from the case before.
        calibration.mHasPoints = c.hasPoints;
        calibration.mQ2 = c.q2;
        EXPECT_DOUBLE_EQ(KorvoLibShim::MapThroughCalibration(&calibration, c.x), c.expected) << c.name;
    }
    EXPECT_EQ(KorvoLibShim::MapThroughCalibration(nullptr, 2.0), 0.0);
}

// Qualification changes a name only once the root reports an alike sensor. The same sensors are
// read three times: unqualified, qualified without a pair, and qualified with one.
TEST_F(ListsTest, QualifiedNamesForAlikeSensorsAndTheSourcesDisplayName)
{
    ListedSensor& left = MakeListed(2041);
    MakeListed(2097);
    ListedMeasurement& listed = left.Add(1);
    listed.mName = QStringLiteral("Plain");
    List(listed);
    ListedMeasurement& unsourced = left.Add(2);
    unsourced.mName = QStringLiteral("Unsourced");
    List(unsourced, false);

    ZData::IDataSource* source = ZDataRepository::GetInstance()->GetDataSource(listed.GetEUID());
    ASSERT_NE(source, nullptr);
    // Gives the source a name different from the bridge's "Plain", so the answer shows which of
    // the two was used.
    source->SetLongName(QStringLiteral("Source name"));

    const JsonValue plain = Snapshot(false, false)[0][0];
    EXPECT_EQ(plain["sensorName"], "Sensor 2041");
    EXPECT_EQ(plain["measurements"][0]["measurementName"], "Plain");
    // Qualified but no alike sensor: the entry's name.
    EXPECT_EQ(Snapshot(true, false)[0][0]["sensorName"], "Sensor 2041");
    // A pair of alike sensors: the qualified name, here the sensor's own full name for want of a
    // datasheet name. The measurement takes the source's display name; one without a source keeps the
    // bridge's name.
    mRoot.mPairedId = 2041;
    const JsonValue qualified = Snapshot(true, false)[0][0];
    EXPECT_EQ(qualified["sensorName"], "Sensor 2041, Ch 1");
    EXPECT_EQ(qualified["measurements"][0]["measurementName"], "Source name");
    EXPECT_EQ(qualified["measurements"][1]["measurementName"], "Unsourced");
}

TEST_F(ListsTest, TheISEListDescribesTheSensorsOwnISEMeasurements)
{
    ListedSensor& ise = MakeListed(2021);
    ListedMeasurement& electrode = ise.Add(1);
    electrode.mISE = true;
    electrode.mKind = 2;
    electrode.mUnitType = 513;
    ise.Add(2); // not an ISE measurement
    ListedMeasurement& uncalibrated = ise.Add(3);
    uncalibrated.mISE = true;
    uncalibrated.mCalibrated = false;
    ListedSensor& other = MakeListed(2088);
    ListedMeasurement& foreign = ise.Add(4);
    foreign.mISE = true;
    // The sensor still returns this measurement among its ISE measurements, but its back pointer
    // names another sensor. The bridge is expected to go by that pointer and skip it, which leaves
    // ids 1 and 3.
    foreign.mSensor = &other;

    // Filled beforehand to show that the call replaces the result and does not add to it. None of
    // the measurements was given to List, so the answer does not need the bridge's list or a
    // repository source.
    JsonValue result = JsonValue::parse(R"({"left":"over"})");
    mBridge->EnumerateISEMeasurements(EntryOf(ise), result);
    ASSERT_EQ(result.size(), 2u) << result.dump();
    const std::initializer_list<const char*> keys = {"measurementId", "measurementName",
                                                     "calibrationUnitName", "shouldCalibrateOffset",
                                                     "shouldCalibrateSlope"};
    EXPECT_EQ(Pick(result[0], keys),
              JsonValue::parse(R"({"measurementId":1,"measurementName":"Voltage","calibrationUnitName":"mV",
                                   "shouldCalibrateOffset":true,"shouldCalibrateSlope":false})"));
    // An uncalibrated measurement is still listed, with both flags false and with its calibration
    // unit name.
    EXPECT_EQ(Pick(result[1], keys),
              JsonValue::parse(R"({"measurementId":3,"measurementName":"Voltage","calibrationUnitName":"mV",
                                   "shouldCalibrateOffset":false,"shouldCalibrateSlope":false})"));
    // The list gives the bridge's unit name alone: the snapshot's fallback to the resource strings is not
    // taken.
    EXPECT_EQ(result[0]["units"], "");
}

// Ids and units are paired by position. The cases cover lists of unequal length, unknown ids,
// requests with the wrong shape, and wrong element types.
TEST_F(ListsTest, MeasurementSamplesInTheRequestedUnits)
{
    ListedSensor& sensor = MakeListed(2075);
    std::vector<std::string> ids;
    for (int i = 1; i <= 3; ++i) {
        ListedMeasurement& measurement = sensor.Add(i);
        measurement.mValue = 10.0 * i;
        List(measurement);
        ids.push_back(Braced(measurement.GetEUID()));
    }
    const auto samples = [&](const JsonValue& parameters) {
        JsonValue result;
        mBridge->GetMeasurementSamples(parameters, result);
        return result;
    };
    const auto units = [](const JsonValue& result) {
        std::vector<std::string> ids;
        for (const JsonValue& sample : result) {
            ids.push_back(sample["measurementEUID"].get<std::string>());
        }
        return ids;
    };
    JsonValue parameters = {
        {"MeasurementIDList", ids}, {"UnitTypeList", {0x1500, 0x1500}}, {"GetCalInfo", false}};
    // Three ids but two units: the third id has no unit to pair with and is not answered.
    EXPECT_EQ(units(samples(parameters)), (std::vector<std::string>{ids[0], ids[1]}));
    // An empty unit list is a case of its own and not a list of length zero to pair with: every id
    // is answered in its measurement's own unit.
    parameters["UnitTypeList"] = JsonValue::array();
    const JsonValue own = samples(parameters);
    EXPECT_EQ(units(own), ids);
    // The same measurement asked for with an explicit unit gives the same text, so 0x1500 matches
    // the unit the fake measurements have by default.
    EXPECT_EQ(own[2]["valueString"], samples({{"MeasurementIDList", {ids[2]}},
                                              {"UnitTypeList", {0x1500}},
                                              {"GetCalInfo", false}})[0]["valueString"]);

    // Ids of nothing in the repository get the description of no source, whatever unit is asked.
    const JsonValue none = JsonValue::parse(
        R"({"measurementEUID":"{00000000-0000-0000-0000-000000000000}","unitName":"","valueString":"0.0"})");
    // An id that cannot be parsed and a valid but unknown id are treated alike. Each still takes
    // up a place in the answer, so the samples stay aligned with the request, but the EUID
    // returned is the null id and not the one asked for.
    EXPECT_EQ(samples({{"MeasurementIDList", {"not an id", Braced(QUuid::createUuid())}},
                       {"UnitTypeList", {512, 513}},
                       {"GetCalInfo", true}}),
              JsonValue::array({none, none}));

    const struct
    {
        const char* name;
        const char* parameters;
    } unanswered[] = {
        {"no GetCalInfo", R"({"MeasurementIDList":[],"UnitTypeList":[]})"},
        {"GetCalInfo not a boolean", R"({"MeasurementIDList":["x"],"UnitTypeList":[],"GetCalInfo":1})"},
        {"ids not an array", R"({"MeasurementIDList":"x","UnitTypeList":[],"GetCalInfo":false})"},
        {"not an object", "[]"},
    };
    for (const auto& c : unanswered) {
        // A request of the wrong shape is answered with an empty array and no exception.
        // GetCalInfo must be a real boolean: the number 1 is not accepted.
        EXPECT_EQ(samples(JsonValue::parse(c.parameters)), JsonValue::array()) << c.name;
    }
    // An id that is not text or a unit that is not a number ends the request.
    EXPECT_ANY_THROW(
        samples(JsonValue::parse(R"({"MeasurementIDList":[5],"UnitTypeList":[],"GetCalInfo":false})")));
    // Here the shape is right and an element is wrong, and the exception reaches the caller
    // instead of an empty answer.
    EXPECT_ANY_THROW(
        samples({{"MeasurementIDList", {ids[0]}}, {"UnitTypeList", {"V"}}, {"GetCalInfo", false}}));
}

TEST_F(ListsTest, ConstantValuesTimerVariablesAndTheAdaptersAwaitingADatasheet)
{
    JsonValue awaiting;
    mBridge->GetSensorsAwaitingDatasheet(awaiting);
    // With no adapter at all the answer is false. At the end of the case, where adapters exist but
    // none is waiting, it is true, so the two situations can be told apart.
    EXPECT_EQ(awaiting, JsonValue(false));

    ListedSensor& timer = MakeListed(23050);
    // The order of the two calls matters: measID -1 picks the first constant, and
    // GetTimerProperties returns the values in this order.
    timer.AddConstant(100, 0.05);
    timer.AddConstant(101, 0.1);
    const std::string euid = Braced(timer.GetEUID());
    const struct
    {
        const char* name;
        // The sensor EUID is compared as text, so it has to be in the braced lower-case form. The
        // upper-case and brace-free spellings name the same id but find nothing, and a failed
        // lookup returns no value key.
        JsonValue parameters;
        const char* expected;
    } constants[] = {
        {"first constant", {{"sensorEUID", euid}, {"measID", -1}}, R"({"value":0.05,"result":true})"},
        {"by id", {{"sensorEUID", euid}, {"measID", 101}}, R"({"value":0.1,"result":true})"},
        {"unknown id", {{"sensorEUID", euid}, {"measID", 7}}, R"({"result":false})"},
        {"upper case",
         {{"sensorEUID", QString::fromStdString(euid).toUpper().toStdString()}, {"measID", -1}},
         R"({"result":false})"},
        {"without braces", {{"sensorEUID", euid.substr(1, 36)}, {"measID", -1}}, R"({"result":false})"},
    };
    for (const auto& c : constants) {
        JsonValue result;
        mBridge->GetMeasurementConstantValue(c.parameters, result);
        EXPECT_EQ(result, JsonValue::parse(c.expected)) << c.name;
    }

    // A parameter of the wrong type or a missing one ends the request.
    for (const JsonValue& parameters :
         {JsonValue{{"sensorEUID", euid}, {"measID", "101"}}, JsonValue{{"sensorEUID", euid}},
          JsonValue{{"sensorEUID", 3}, {"measID", -1}}}) {
        JsonValue result;
        EXPECT_ANY_THROW(mBridge->GetMeasurementConstantValue(parameters, result)) << parameters.dump();
    }

    std::vector<double> values;
    // An unknown sensor gives false and leaves the vector empty. Unlike the constant query above,
    // this one takes a QUuid, so the spelling of the id plays no part.
    EXPECT_FALSE(mBridge->GetTimerProperties(QUuid::createUuid(), values));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(mBridge->GetTimerProperties(timer.GetEUID(), values));
    EXPECT_EQ(values, (std::vector<double>{0.05, 0.1}));

    // Unconfigured adapters wait; configured or dismissed ones do not.
    ListedSensor& adapter = MakeListed(1129);
    ListedSensor& channelAdapter = MakeListed(221);
    mBridge->GetSensorsAwaitingDatasheet(awaiting);
    // The waiting adapters come in the order they were announced. The timer, which is announced
    // too, is not among them.
    EXPECT_EQ(awaiting, JsonValue::parse(R"([{"sensorEUID":")" + Braced(adapter.GetEUID()) +
                                         R"(","sensorId":1129},{"sensorEUID":")" +
                                         Braced(channelAdapter.GetEUID()) + R"(","sensorId":221}])"));
    // The two adapters stop waiting in different ways: the first because it has a configuration,
    // the second because its entry is enabled while it still has none.
    EntryOf(adapter).adapterConfiguration = &EntryOf(timer);
    EntryOf(channelAdapter).enabled = true;
    mBridge->GetSensorsAwaitingDatasheet(awaiting);
    EXPECT_EQ(awaiting, JsonValue(true));
}

} // namespace KorvoLibShimListsTest
