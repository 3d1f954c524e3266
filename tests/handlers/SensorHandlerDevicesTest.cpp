// The "SensorHandler" requests for devices, connection and remote logging, on the real hardware root
// and bridge with interfaces and a scanner of the test's own.
#include "HandlerCall.h"

#include "bridge/KorvoLibShim.h"
#include "data/repository/ZDataRepository.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "handlers/sensors/SensorHandler.h"
#include "handlers/sensors/SensorHandlerDevices.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/ISensorFactory.h"
#include "hardware/sensors/KorvoSensor.h"
#include "shell/DispatchFixture.h"
#include "support/FakeHardware.h"
#include "support/FakeSensorMeasurement.h"
#include "support/LogCapture.h"

#include <QStringList>

#include <memory>

namespace SensorHandlerDevicesTests {

// A scanner that advertises the devices the test lists and remembers whether it scans.
class ListedScanner : public ZBLEScanner
{
public:
    // The vector is shared with the fixture rather than copied, so a device advertised after the
    // scanner has been handed to the root still turns up in the next GetDevices.
    explicit ListedScanner(std::shared_ptr<QVector<BLEScanRecord>> records) : mRecords(std::move(records)) {}
    // Counting starts, rather than keeping a flag, lets the discovery test tell one start from two
    // when the request is repeated.
    bool StartScan() override
    {
        ++mStarts;
        return true;
    }
    bool StopScan() override
    {
        ++mStops;
        return true;
    }
    // Appends to what the caller passes in and then sorts the whole vector, so records already in
    // it are kept but may move.
    void GetDevices(QVector<BLEScanRecord>& records) override
    {
        records += *mRecords;
        SortRecords(records);
    }

    std::shared_ptr<QVector<BLEScanRecord>> mRecords;
    int mStarts = 0;
    int mStops = 0;
};

// A wireless link whose log status says how many points the sensor holds.
class LogStatusDriver : public KorvoBLEDriver
{
public:
    int GetDeviceKind() const override { return 0; }
    void SetEventHandler(IKorvoBLEDriverEvents*) override {}
    bool RequestSensorIdsQuick(int, int) override { return false; }
    // The stored flag is true whatever the count, so in these tests a change in the
    // "HasLoggedData" answer comes from mPoints alone: 5 points give true, 0 points give false.
    bool GetLogStatus(bool& logging, bool& storedFlag, int32_t& points) override
    {
        logging = false;
        storedFlag = true;
        points = mPoints;
        return true;
    }
    int32_t mPoints = 0;
};

// Plain sensors for the one datasheet id it knows.
class OneSensorFactory : public ISensorFactory
{
public:
    // Any other id yields null, which is how the sync test gets a sensor the root cannot build (id
    // 999) next to one it can (id 4103).
    KorvoSensor* NewSensor(int32_t id) override { return id == 4103 ? new KorvoSensor : nullptr; }
};

// A wireless interface that connects when asked by its device name, logs on its own and records what
// the requests asked of it.
class LoggingInterface : public KorvoInterface
{
public:
    // The type number is what the requests classify an interface by, so each test picks it to suit
    // the answer it expects, such as 1064 for the cabled sensor.
    LoggingInterface(int32_t type, const QString& deviceName) : mDeviceName(deviceName) { SetType(type); }

    QString GetConnectionName() const override { return mDeviceName; }
    bool IsConnected() const override { return mConnected; }
    // An empty name is a disconnect: it clears mConnected and succeeds even while mAnswers is
    // false. With a real name, both the state and the result follow mAnswers, which lets a test
    // play a device that stays silent.
    bool ConnectTo(const QString& name) override
    {
        mCalls << QStringLiteral("ConnectTo '%1'").arg(name);
        mConnected = !name.isEmpty() && mAnswers;
        return name.isEmpty() || mAnswers;
    }
    QVector<Halyx::ISensor*> GetSensors() const override { return mSensors; }
    KorvoBLEDriver* GetBLEDriver() const override { return mDriver; }
    QString GetFirmwareVersion() const override { return QStringLiteral("1.2.3"); }
    QString GetStatistics() const override { return QStringLiteral("rx 10 tx 12"); }
    int32_t GetBatteryPercent() const override { return 17; }
    bool IsBatteryLow() const override { return true; }
    // Writes the call down as text: the periods joined by commas, then the flag as 1 or 0.
    // QString::number keeps six significant digits, so 2000000 is recorded as "2e+06".
    bool StartDataLogging(const QVector<double>& periods, bool deferred) override
    {
        QStringList texts;
        for (double period : periods) {
            texts << QString::number(period);
        }
        mCalls << QStringLiteral("StartDataLogging %1 %2").arg(texts.join(',')).arg(deferred);
        return true;
    }
    // The result depends on the first period alone, so a request with one rate is enough to check
    // it; an empty list gives 0 instead of reading a missing element.
    int64_t EstimateLoggingTime(const QVector<double>& periods) const override
    {
        return periods.isEmpty() ? 0 : static_cast<int64_t>(periods.first() * 1000);
    }
    bool ExportLogData(bool flag) override
    {
        mCalls << QStringLiteral("ExportLogData %1").arg(flag);
        return true;
    }
    // Larger than 32 bits can hold, so the time stamp request matches only if the value stays 64
    // bits wide all the way into the answer.
    int64_t GetLogStartTime() const override { return 1700000000123; }
    bool HasLogData() const override { return mHasLogData; }
    bool EraseLoggedData(bool flag) override
    {
        mCalls << QStringLiteral("EraseLoggedData %1").arg(flag);
        return true;
    }

    QString mDeviceName;
    bool mConnected = false;
    bool mAnswers = true;
    bool mHasLogData = false;
    // The pointers must stay valid for as long as the interface can be asked for them. A test that
    // lists sensors from its own stack clears this before it returns, because the root outlives
    // the test body.
    QVector<Halyx::ISensor*> mSensors; // not owned
    // May point at a driver on the test's stack, so it is set back to null before that driver goes
    // out of scope.
    KorvoBLEDriver* mDriver = nullptr; // not owned
    mutable QStringList mCalls;
};

// The root with a listed scanner and the bridge over it, made on the test thread, which plays the
// data-engine worker.
class SensorHandlerDevicesTest : public ::testing::Test
{
protected:
    // The services go in before the root is created, so that the root is built with this scanner
    // and factory, and the bridge comes last because it is made over the existing root.
    void SetUp() override
    {
        KorvoHardwareServices services;
        auto scanner = std::make_unique<ListedScanner>(mRecords);
        // The plain pointer is taken before the move, since the unique_ptr is null afterwards. It
        // lets the tests read the start and stop counts.
        mScanner = scanner.get();
        services.relayScanner = std::move(scanner);
        services.sensorFactory = std::make_unique<OneSensorFactory>();
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        KorvoLibShim::CreateInstanceOver(*mRoot);
    }
    void TearDown() override
    {
        // Leaves the discovery flag as a fresh process has it.
        mCall.Result("stopWirelessDiscovery");
        // The bridge was made over the root and so goes first; the other order would leave it
        // holding a destroyed root.
        KorvoLibShim::DestroyInstance();
        KorvoHardware::DestroyInstance();
        // Puts empty services back, so that a later test which creates a root without setting its
        // own does not begin with this fixture's.
        KorvoHardware::SetServices({});
    }

    // An interface the root owns from now on.
    template <typename T, typename... Args> T* Add(Args&&... args)
    {
        // The expectation checks that the root hands back the very same object, so the returned
        // pointer can be used to change the interface's answers while the root owns it. It must
        // not be deleted by the test.
        auto* interface = new T(std::forward<Args>(args)...);
        EXPECT_EQ(mRoot->AddInterface(interface, {}), interface);
        return interface;
    }
    // QUuid::toString writes the braces too, so the text has the same form as the ids in the
    // requests and the expected answers.
    static std::string Euid(const Halyx::IInterface& interface)
    {
        return interface.GetEUID().toString().toStdString();
    }
    // The record lands in the vector the scanner reads, so no further call is needed. The default
    // strength and the fixed distance of 1.5 reappear in the device list.
    void Advertise(const QString& name, int32_t type, int32_t rssi = -40)
    {
        BLEScanRecord record;
        record.name = name;
        record.interfaceType = type;
        record.rssi = rssi;
        record.distance = 1.5;
        mRecords->append(record);
    }

    // Created with the fixture, before SetUp hands it to the scanner. Sharing keeps the records
    // alive here even after the root has destroyed the scanner.
    std::shared_ptr<QVector<BLEScanRecord>> mRecords = std::make_shared<QVector<BLEScanRecord>>();
    ListedScanner* mScanner = nullptr; // owned by the root
    KorvoHardware* mRoot = nullptr;
    HandlerCall mCall{&SensorHandler::HandleRequest, "SensorHandler"};
};

// "GD-123456" loses its dash, its eight character codes add up to 448, and 65536 * 448 + 123456
// gives 29483584, the id used by the connect and list tests. Six letters alone, as in "ABCDEF",
// give 0 and not the sum of their codes. In the wrapping case the code sum, 70000 * 65535 =
// 4587450000, already exceeds 32 bits, so the expected value is worked out in 64 bits and then cut
// down.
TEST(SensorDeviceIds, ComeFromTheDashFreeNameAndItsLastSixDigits)
{
    struct Case
    {
        const char* name;
        uint32_t id;
    };
    const Case cases[] = {
        // 123456 + 65536 * (71 + 68 + 49 + 50 + 51 + 52 + 53 + 54)
        {"GD-123456", 123456u + 65536u * 448u},
        {"GD123456", 123456u + 65536u * 448u},
        {"ABCDEF", 0},
        {"", 0},
        // Not six digits at the end: only the character codes count.
        {"GDX-12a456", 65536u * (71 + 68 + 88 + 49 + 50 + 97 + 52 + 53 + 54)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceIdFromName(QString::fromLatin1(c.name)), c.id) << c.name;
    }
    // The sum wraps at 32 bits.
    EXPECT_EQ(DeviceIdFromName(QString(70000, QChar(0xFFFF))),
              static_cast<uint32_t>(70000ull * 0xFFFF * 65536));
}

// Uses no fixture, because the fixture would create a root. The unknown method in the list shows
// that the running check comes before the method name is looked at: it gets the same null and the
// same output line.
TEST(SensorHandlerRefusal, EveryRequestIsAnsweredNullWhileTheRootIsNotRunning)
{
    // A root left behind by another test would make the whole case meaningless, so it stops here
    // instead of reporting misleading answers.
    ASSERT_FALSE(KorvoHardware::IsInitialized());
    HandlerCall call(&SensorHandler::HandleRequest, "SensorHandler");
    for (const char* method : {"resetAdapters", "getDeviceList", "connect", "noSuchMethod"}) {
        // Captured anew for each request, so the comparison proves that every one prints the line
        // exactly once and nothing else.
        testing::internal::CaptureStdout();
        EXPECT_EQ(call.Result(method), JsonValue()) << method;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Halyx not running, early out\n") << method;
    }
}

TEST_F(SensorHandlerDevicesTest, PlainAnswersAndIdsThatNameNothing)
{
    // A well-formed id that no interface carries, as opposed to the text below, which is no UUID
    // at all. The sensor list request answers the latter with the all-zero id.
    const JsonValue unknown = {{"interfaceEUID", "{6b29fc40-ca47-1067-b31d-00dd010662da}"}};
    const JsonValue notUuid = {{"interfaceEUID", "printer"}};
    struct Case
    {
        const char* method;
        JsonValue params;
        JsonValue result;
    };
    // A null result stands for a refused request, while false or an empty object is a normal
    // answer. A wrongly typed "interfaceEUID" of 5 counts as absent and gives the empty object,
    // but a "forRemoteLogging" that is text gives null. The device id 1e300 fits no integer type
    // and must still end in a plain "not connected".
    const Case cases[] = {
        {"resetAdapters", JsonValue::object(), true},
        {"hasWirelessDongle", JsonValue::object(), false},
        {"isBLEOnAndAuthorized", JsonValue::object(), true},
        {"isWritingDataToFile", JsonValue::object(), false},
        {"isYvqInterfaceConnected", JsonValue::object(), false},
        {"getDeviceList", JsonValue::object(), JsonValue::array()},
        {"getConnectedDeviceInfo", JsonValue::object(), JsonValue::array()},
        {"connect", JsonValue::object(), {{"IsConnected", false}}},
        {"connect", {{"deviceId", 1e300}}, {{"IsConnected", false}}},
        {"disconnect", unknown, false},
        {"disconnect", notUuid, false},
        {"disconnect", JsonValue::object(), false},
        {"eraseLoggedData", notUuid, false},
        {"getLoggedDataTimeStamp", unknown, {{"result", false}}},
        {"getLoggingDuration",
         {{"interfaceEUID", "x"}, {"sampleRateArray", JsonValue::array({1})}},
         {{"result", false}}},
        {"startRemoteDataLogging",
         {{"interfaceEUID", "x"}, {"deferLogging", true}, {"sampleRates", JsonValue::array({1})}},
         false},
        {"startRemoteDataLogging", {{"deferLogging", true}, {"sampleRates", JsonValue::array({1})}}, false},
        {"getSensorEUIDs", JsonValue::object(), JsonValue::object()},
        {"getSensorEUIDs",
         notUuid,
         {{"InterfaceEUID", "{00000000-0000-0000-0000-000000000000}"},
          {"sensorList", JsonValue::array()},
          {"sensorOnOffList", JsonValue::array()},
          {"prefersNoLoggingList", JsonValue::array()},
          {"supportsTrigger", false}}},
        {"getSensorEUIDs",
         {{"interfaceEUID", "printer"}, {"forRemoteLogging", true}},
         {{"InterfaceEUID", "{00000000-0000-0000-0000-000000000000}"},
          {"sensorList", JsonValue::array()},
          {"sensorOnOffList", JsonValue::array()},
          {"prefersNoLoggingList", JsonValue::array()},
          {"supportsTrigger", false},
          {"triggerSensorList", JsonValue::array()},
          {"AssociatedSensorList", JsonValue::array()},
          {"DisdainsCommonSamplingRate", false}}},
        // Wrong kinds of guarded and optional keys.
        {"getSensorEUIDs", {{"interfaceEUID", 5}}, JsonValue::object()},
        {"getSensorEUIDs", {{"interfaceEUID", "x"}, {"forRemoteLogging", "yes"}}, JsonValue()},
        {"connect", {{"deviceId", "7"}}, JsonValue()},
        {"syncHWSensorAdded", JsonValue::object(), true},
    };
    // The parameters are printed with the method name, since several cases share a method and
    // would otherwise look alike in a failure.
    for (const Case& c : cases) {
        EXPECT_EQ(mCall.Result(c.method, c.params), c.result) << c.method << " " << c.params.dump();
    }
}

TEST_F(SensorHandlerDevicesTest, DiscoveryStartsOnceUntilStopped)
{
    EXPECT_EQ(mCall.Result("startWirelessDiscovery"), true);
    // The repeated request still answers true but must not reach the scanner again, hence the
    // count of 1 below.
    EXPECT_EQ(mCall.Result("startWirelessDiscovery"), true);
    EXPECT_EQ(mScanner->mStarts, 1);
    LogCapture log;
    EXPECT_EQ(mCall.Result("stopWirelessDiscovery"), true);
    EXPECT_TRUE(log.Contains("SensorHandler:: Wireless discovery stopped"));
    EXPECT_EQ(mScanner->mStops, 1);
    // Stopping has to clear the remembered state; if it did not, this request would answer true
    // and leave the count at 1.
    EXPECT_EQ(mCall.Result("startWirelessDiscovery"), true);
    EXPECT_EQ(mScanner->mStarts, 2);
}

// Four devices go in and two come out. "short" is dropped, and so is the type 20 device, although
// its name is long enough, while the type 22 device stays even with a signal strength of 0.
TEST_F(SensorHandlerDevicesTest, DeviceListLeavesOutShortNamesAndTellsKindsApart)
{
    Advertise(QStringLiteral("GD-123456"), 1030, -55);
    Advertise(QStringLiteral("short"), 1030);
    Advertise(QStringLiteral("Balance-000777"), 20);
    Advertise(QStringLiteral("Photo-000042"), 22, 0);
    const JsonValue list = mCall.Result("getDeviceList");
    // Stops the test when the size is wrong, because the lines below index into the list.
    ASSERT_EQ(list.size(), 2u) << list.dump();
    // Compares the whole object, so a key added to or removed from the answer fails here as well
    // as a changed value. The DeviceId is the one derived from the name: 123456 + 65536 * 448.
    EXPECT_EQ(list[0],
              JsonValue::parse(R"({"DisplayName":"GD-123456","IsConnected":false,"IsConnectedViaUSB":false,
                                   "DeviceId":29483584,"RSSI":-55,"distance":1.5,"InterfaceType":1030,
                                   "InterfaceSubType":0,"SupportsLogging":false,"originalName":"GD-123456",
                                   "updateAvailable":true,"IsBLEDevice":true,"HasLoggedData":false})"));
    EXPECT_EQ(list[1]["DisplayName"], "Photo-000042");
    // A listed device need not be a wireless one: type 22 is marked false and lacks the
    // "originalName" key that the type 1030 entry has.
    EXPECT_EQ(list[1]["IsBLEDevice"], false);
    EXPECT_FALSE(list[1].contains("originalName"));
    // Unlisted, the short name still has id 0, which "connect" without an id matches.
    EXPECT_EQ(mCall.Result("connect"), JsonValue::parse(R"({"DisplayName":"short","IsConnected":false})"));
}

// A wireless sensor on its USB cable is listed after the advertised devices, with its logged data.
TEST_F(SensorHandlerDevicesTest, CabledWirelessSensorsAreListedWithTheirLoggedData)
{
    Advertise(QStringLiteral("GD-123456"), 1030);
    LogStatusDriver driver;
    driver.mPoints = 5;
    auto* cabled = Add<LoggingInterface>(1064, QStringLiteral("GM-654321"));
    cabled->mDriver = &driver;
    // Set directly rather than through a connect request, so the interface counts as connected
    // without a call to ConnectTo.
    cabled->mConnected = true;
    const JsonValue list = mCall.Result("getDeviceList");
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(list[0]["IsConnectedViaUSB"], false);
    EXPECT_EQ(list[1]["DisplayName"], "GM-654321");
    EXPECT_EQ(list[1]["IsConnectedViaUSB"], true);
    EXPECT_EQ(list[1]["IsConnected"], true);
    EXPECT_EQ(list[1]["HasLoggedData"], true);
    EXPECT_EQ(list[1]["DeviceId"], DeviceIdFromName(QStringLiteral("GM-654321")));

    const JsonValue info = mCall.Result("getConnectedDeviceInfo");
    // One entry only: the advertised GD-123456 has no interface in the root and is therefore not a
    // connected device.
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["IsConnectedViaUSB"], true);
    EXPECT_EQ(info[0]["HasLoggedData"], true);
    // The same interface is asked again after the count drops to 0, which shows that the log
    // status is read for each request and not remembered from the first.
    driver.mPoints = 0;
    EXPECT_EQ(mCall.Result("getConnectedDeviceInfo")[0]["HasLoggedData"], false);
    // The driver lives on this stack, while the interface lasts until the root is destroyed in
    // TearDown, so the pointer is dropped first.
    cabled->mDriver = nullptr;
}

TEST_F(SensorHandlerDevicesTest, ConnectFindsTheDeviceByItsIdAndAnswersItsInformation)
{
    Advertise(QStringLiteral("GD-123456"), 1030);
    auto* interface = Add<LoggingInterface>(1030, QStringLiteral("GD-123456"));
    LogCapture log;
    // The fraction is cut off, not rounded: 29483584.7 becomes 29483584, the id of GD-123456,
    // while rounding up to 29483585 would match no device.
    const JsonValue connected = mCall.Result("connect", {{"deviceId", 29483584.7}});
    EXPECT_TRUE(log.Contains(
        QStringLiteral("SupportsLogging: false, firmware: 1.2.3, battery: 17, IsBatteryLow: true")))
        << log.Lines().join('\n').toStdString();
    // The numeric id is turned back into the advertised name, and the interface is asked to
    // connect exactly once.
    EXPECT_EQ(interface->mCalls, QStringList{QStringLiteral("ConnectTo 'GD-123456'")});
    const JsonValue expected = {{"InterfaceEUID", Euid(*interface)},
                                {"InterfaceType", 1030},
                                {"InterfaceSubType", 0},
                                {"DeviceId", 29483584},
                                {"SupportsLogging", false},
                                {"IsConnected", true},
                                {"IsConnectedViaUSB", false},
                                {"FirmwareVersion", "1.2.3"},
                                {"ShowBattery", true},
                                {"ConnectionDebugInfo", "rx 10 tx 12"},
                                {"BatteryLevelPercent", 17},
                                {"IsBatteryLow", true},
                                {"DisplayName", "GD-123456"},
                                {"IsBLEDevice", true}};
    EXPECT_EQ(connected, expected);
    // Both requests must describe a connected device identically, so one expected object serves
    // for the two.
    EXPECT_EQ(mCall.Result("getConnectedDeviceInfo"), JsonValue::array({expected}));

    // A device that does not answer: its name and the outcome only.
    interface->mAnswers = false;
    // The first connect left the interface connected, so the state is reset by hand to let the
    // failed attempt start from a device that is not connected.
    interface->mConnected = false;
    EXPECT_EQ(mCall.Result("connect", {{"deviceId", 29483584}}),
              JsonValue::parse(R"({"DisplayName":"GD-123456","IsConnected":false})"));

    interface->mConnected = true;
    // Disconnecting goes through ConnectTo with an empty name. It succeeds although mAnswers is
    // still false, because the interface ignores that flag for an empty name.
    EXPECT_EQ(mCall.Result("disconnect", {{"interfaceEUID", Euid(*interface)}}), true);
    EXPECT_EQ(interface->mCalls.last(), QStringLiteral("ConnectTo ''"));
    EXPECT_FALSE(interface->mConnected);
}

// The four remote-logging requests on the interface, their answers in order.
JsonValue LoggingAnswers(HandlerCall& call, const std::string& euid)
{
    // The elements of a braced list are evaluated from left to right, so the four requests run in
    // the written order and the recorded calls can be compared as a sequence.
    return {call.Result("startRemoteDataLogging",
                        {{"interfaceEUID", euid}, {"deferLogging", true}, {"sampleRates", {10, 0.5, 0}}}),
            call.Result("getLoggingDuration",
                        {{"interfaceEUID", euid}, {"sampleRateArray", JsonValue::array({4})}}),
            call.Result("getLoggedDataTimeStamp", {{"interfaceEUID", euid}}),
            call.Result("eraseLoggedData", {{"interfaceEUID", euid}})};
}

TEST_F(SensorHandlerDevicesTest, RemoteLoggingReachesTheInterface)
{
    auto* interface = Add<LoggingInterface>(1030, QStringLiteral("GD-123456"));
    const std::string euid = Euid(*interface);
    // The rate 4 becomes a duration of 1000 / 4 = 250, and the low battery flag comes from the
    // interface. The time stamp is passed on unchanged.
    EXPECT_EQ(LoggingAnswers(mCall, euid),
              JsonValue::parse(R"([true, {"timeStamp":250,"lowBattery":true,"result":true},
                                   {"timeStamp":1700000000123,"result":true}, true])"));
    interface->mHasLogData = true;
    EXPECT_EQ(mCall.Result("eraseLoggedData", {{"interfaceEUID", euid}}), true);
    // Rates reach the interface as periods of 1000000 / rate: 10 gives 100000, 0.5 gives 2000000,
    // and 0 stays 0 instead of being divided by. The final 1 is the deferral flag. Both erase
    // requests answered true, yet EraseLoggedData appears once.
    EXPECT_EQ(interface->mCalls,
              QStringList({QStringLiteral("StartDataLogging 100000,2e+06,0 1"),
                           QStringLiteral("ExportLogData 1"), QStringLiteral("EraseLoggedData 1")}));

    // A rate that is no number refuses the request; the interface hears nothing.
    interface->mCalls.clear();
    // The first rate is valid and the second is text, so this also shows that the rates are
    // checked as a whole before logging starts.
    EXPECT_EQ(mCall.Result("startRemoteDataLogging",
                           {{"interfaceEUID", euid}, {"deferLogging", false}, {"sampleRates", {1, "2"}}}),
              JsonValue());
    EXPECT_EQ(mCall.Result("getLoggingDuration",
                           {{"interfaceEUID", euid}, {"sampleRateArray", JsonValue::array({nullptr})}}),
              JsonValue());
    EXPECT_TRUE(interface->mCalls.isEmpty());

    // An interface that does not log on its own answers with the defaults.
    auto* plain = Add<KorvoInterface>();
    // The base class is used as it stands, with just a type number set, so the answers show its
    // own defaults: starting and erasing report success, the times are 0 and the battery is not
    // low.
    plain->SetType(7);
    EXPECT_EQ(LoggingAnswers(mCall, Euid(*plain)),
              JsonValue::parse(R"([true, {"timeStamp":0,"lowBattery":false,"result":true},
                                   {"timeStamp":0,"result":true}, true])"));
}

// The start condition arms the root's trigger state only for a level trigger on a hardware measurement.
TEST_F(SensorHandlerDevicesTest, StartConditionArmsTheHardwareTrigger)
{
    // The fixture does not create the repository, so this test makes it and takes it down again.
    // The request finds the trigger measurement there by its EUID.
    ZDataRepository::CreateInstance();
    // Only a measurement of a sensor can be the trigger.
    KorvoMeasurement hardware;
    auto* source = new FakeSensorMeasurement(QUuid::createUuid());
    // Links the data source to the measurement on the hardware side. The request names the source,
    // but the trigger must end up pointing at this one.
    source->mHardware = &hardware;
    ZDataRepository::GetInstance()->AddDataSource(source);
    auto* interface = Add<LoggingInterface>(1030, QStringLiteral("GD-123456"));
    // Builds the same start request each time, varying the trigger mode and the stop condition.
    const auto request = [&](int mode, const JsonValue& stop) {
        JsonValue params = {{"interfaceEUID", Euid(*interface)},
                            {"deferLogging", false},
                            {"sampleRates", JsonValue::array({10})},
                            {"startCondition",
                             {{"Enabled", true},
                              {"Type", 1},
                              {"MeasurementEUID", source->GetEUID().toString().toStdString()},
                              {"TriggerMode", mode},
                              {"PreRecordTime", 0.25},
                              {"Threshold", {{"Value", 1.5}}}}}};
        // Null means that the key is left out altogether, which is not the same as sending a null
        // stop condition.
        if (!stop.is_null()) {
            params["stopCondition"] = stop;
        }
        return mCall.Result("startRemoteDataLogging", params);
    };
    auto& trigger = *dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState());

    // These modes are accepted but arm nothing. They run before the arming modes, so the trigger
    // is still in its initial state when it is checked.
    for (int mode : {1, 6}) {
        EXPECT_EQ(request(mode, nullptr), true);
        EXPECT_FALSE(trigger.IsHardwareTriggerEnabled()) << mode;
        EXPECT_EQ(trigger.GetTriggerMeasurement(), nullptr) << mode;
    }
    // With no stop condition in the request, the post-trigger time falls back to 10000, while the
    // level, mode and pre-trigger time are taken from the start condition.
    EXPECT_EQ(request(3, nullptr), true);
    EXPECT_TRUE(trigger.IsHardwareTriggerEnabled());
    EXPECT_TRUE(trigger.IsSingleShot());
    EXPECT_EQ(trigger.GetTriggerMeasurement(), &hardware);
    EXPECT_EQ(trigger.GetTriggerLevel(), 1.5);
    EXPECT_EQ(trigger.GetTriggerMode(), 3);
    EXPECT_EQ(trigger.GetPreTriggerTime(), 0.25);
    EXPECT_EQ(trigger.GetPostTriggerTime(), 10000.0);

    // An enabled threshold stop condition gives the post-trigger value; a missing key inside it
    // refuses the request.
    const JsonValue stop = {{"Enabled", true}, {"Type", 0}, {"UnitType", 3}, {"Threshold", {{"Value", 42}}}};
    EXPECT_EQ(request(2, stop), true);
    EXPECT_EQ(trigger.GetPostTriggerTime(), 42.0);
    // Enabled, but without "UnitType" and "Threshold", so the answer is null rather than a start
    // with default values.
    EXPECT_EQ(request(2, {{"Enabled", true}, {"Type", 0}}), JsonValue());
    // Modes 1, 6, 3 and the first 2 made one call each; the refused request added none, so it was
    // turned down before logging started.
    EXPECT_EQ(interface->mCalls.size(), 4);

    // The trigger state belongs to the root and still points at the measurement on this stack, so
    // it is reset before that measurement goes out of scope.
    trigger.Reset();
    ZDataRepository::DestroyInstance();
}

TEST_F(SensorHandlerDevicesTest, SensorListsOfAnInterface)
{
    auto* interface = Add<LoggingInterface>(1064, QStringLiteral("GM-000001"));
    FakeHardwareSensor plain(1, interface);
    FakeHardwareSensor preferring(1, interface);
    // This sensor id is what makes the second sensor prefer no logging. The preference shows up
    // only when the request is for remote logging: the list is false, false without that key and
    // false, true with it.
    preferring.mSensorID = 2086;
    preferring.mTurnedOn = false;
    // The order matters, since the answer's lists run in parallel: entry n of the on/off and
    // preference lists belongs to entry n of the sensor list.
    interface->mSensors = {&plain, &preferring};
    const std::string euid = Euid(*interface);
    const std::string plainEuid = plain.mEUID.toString().toStdString();
    const std::string preferringEuid = preferring.mEUID.toString().toStdString();

    EXPECT_EQ(mCall.Result("getSensorEUIDs", {{"interfaceEUID", euid}}),
              JsonValue({{"InterfaceEUID", euid},
                         {"sensorList", {plainEuid, preferringEuid}},
                         {"sensorOnOffList", {true, false}},
                         {"prefersNoLoggingList", {false, false}},
                         {"supportsTrigger", false}}));
    EXPECT_EQ(mCall.Result("getSensorEUIDs", {{"interfaceEUID", euid}, {"forRemoteLogging", true}}),
              JsonValue({{"InterfaceEUID", euid},
                         {"sensorList", {plainEuid, preferringEuid}},
                         {"sensorOnOffList", {true, false}},
                         {"prefersNoLoggingList", {false, true}},
                         {"supportsTrigger", false},
                         {"triggerSensorList", JsonValue::array()},
                         {"AssociatedSensorList", JsonValue::array()},
                         {"DisdainsCommonSamplingRate", true}}));
    // The sensors are locals, while the interface lives on until TearDown, so it must not keep
    // pointers to them.
    interface->mSensors.clear();
}

TEST_F(SensorHandlerDevicesTest, DisplaysFollowTheConnectedInterfaces)
{
    // Returns the names of the flags that are on, in the order the answer's object yields them;
    // the expected list is alphabetical. The size is checked on every call, so a flag that is off
    // must still be present.
    const auto allowed = [this] {
        JsonValue flags = mCall.Result("querySensorDisplayAllowed");
        QStringList on;
        for (auto it = flags.begin(); it != flags.end(); ++it) {
            if (it.value() == true) {
                on << QString::fromStdString(it.key());
            }
        }
        EXPECT_EQ(flags.size(), 11u);
        return on;
    };
    EXPECT_EQ(allowed(), QStringList());
    auto* scope = Add<LoggingInterface>(1031, QStringLiteral("Scope-000001"));
    auto* meltTemp = Add<LoggingInterface>(1065, QStringLiteral("Melt-000001"));
    // Having the interfaces in the root is not enough; nothing is allowed until they are
    // connected.
    EXPECT_EQ(allowed(), QStringList());
    scope->mConnected = true;
    meltTemp->mConnected = true;
    // Two connected interfaces switch on three displays, so the relation between interface and
    // display is not one to one.
    EXPECT_EQ(allowed(), QStringList({"fftAllowed", "meltTempAllowed", "scopeAllowed"}));

    auto* yvq = Add<LoggingInterface>(25, QStringLiteral("Yvq-000001"));
    EXPECT_EQ(mCall.Result("isYvqInterfaceConnected"), false);
    yvq->mConnected = true;
    EXPECT_EQ(mCall.Result("isYvqInterfaceConnected"), true);
}

TEST_F(SensorHandlerDevicesTest, SyncedSensorIsAddedFromItsXml)
{
    const QUuid euid = QUuid::createUuid();
    // The XML travels as Base64 of its UTF-8 bytes, which keeps quotes and angle brackets out of
    // the JSON text.
    const auto sync = [this](const QString& xml) {
        return mCall.Result("syncHWSensorAdded", {{"sensorXml64", xml.toUtf8().toBase64().toStdString()}});
    };
    // The factory knows no sensor 999, so nothing is added, yet the request still answers true.
    // The result therefore says nothing about whether a sensor was created, and the root has to be
    // asked.
    EXPECT_EQ(sync(QStringLiteral("<Sensor ID='999' EUID='%1'/>").arg(euid.toString())), true);
    EXPECT_EQ(mRoot->FindSensorByUuid(euid), nullptr);
    // The same EUID is used again, so finding it now can only be due to this second request.
    EXPECT_EQ(sync(QStringLiteral("<Sensor ID='4103' EUID='%1'/>").arg(euid.toString())), true);
    const Halyx::ISensor* sensor = mRoot->FindSensorByUuid(euid);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(mRoot->GetSensors().size(), 1);
}

TEST_F(SensorHandlerDevicesTest, SyncedSensorXmlThatDoesNotParseAddsNothing)
{
    const int before = mRoot->GetSensors().size();
    QByteArray deep;
    // Nests 300 elements without closing any, so the text is both very deep and incomplete.
    for (int i = 0; i < 300; ++i) {
        deep += "<a>";
    }
    // In turn: text that is not Base64, Base64 of a tag that breaks off, the deep nesting, and
    // padding characters with no data. All are answered true and must leave the sensor count as it
    // was.
    const QByteArray texts[] = {"not base64 at all!", QByteArray("<Sensor EUID='x'").toBase64(),
                                deep.toBase64(), QByteArray("====")};
    LogCapture log;
    for (const QByteArray& text : texts) {
        EXPECT_EQ(mCall.Result("syncHWSensorAdded", {{"sensorXml64", text.toStdString()}}), true)
            << text.data();
    }
    EXPECT_EQ(mRoot->GetSensors().size(), before);
    EXPECT_TRUE(log.Contains("synced sensor XML refused"));
}

// "SensorHandler" routed to a stand-in for the data-engine worker.
class SensorDeviceDispatchTest : public DispatchTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first so that the dispatcher is ready for the registration. A
        // failed assertion here keeps the test body from running.
        DispatchTest::SetUp();
        ASSERT_TRUE(mDispatcher->SetRequestFunction("SensorHandler", &SensorHandler::HandleRequest));
    }
    StandInEngineWorker mEngine;
};

// Through the dispatcher on the engine worker: refused while the root is missing, answered once it runs.
TEST_F(SensorDeviceDispatchTest, RequestsRunOnTheEngineWorker)
{
    const std::string request =
        R"({"requestId":"r1","object":"SensorHandler","method":"disconnect","params":{"interfaceEUID":"none"}})";
    // Even the refusal is posted: the dispatcher accepts the request, and the null answer is
    // produced on the worker.
    EXPECT_EQ(Dispatch(request), ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mOutput.Parsed(0), JsonValue::parse(R"({"jsonrpc":"2.0","responseId":"r1","result":null})"));

    // Safe to do from this thread because the first reply has been awaited, so no request is in
    // progress on the worker.
    KorvoHardware::CreateInstance(true);
    EXPECT_EQ(Dispatch(request), ThreadDispatcher::kPosted);
    // The number is the total so far, not the replies still to come, so 2 waits for the second
    // answer.
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_EQ(mOutput.Parsed(1), JsonValue::parse(R"({"jsonrpc":"2.0","responseId":"r1","result":false})"));
    // Done after the reply has arrived, so the worker is no longer using the root. A root left in
    // place would also break the refusal test, which requires that none is running.
    KorvoHardware::DestroyInstance();
}

// The device information's log line, from a request the page sends through the dispatcher.
TEST_F(SensorDeviceDispatchTest, DeviceInformationLogsItsSupportFirmwareAndBatteryLine)
{
    KorvoHardware::CreateInstance(true);
    auto* interface = new LoggingInterface(1030, QStringLiteral("GD-123456"));
    // Set before the interface is handed over, since the request lists connected interfaces and no
    // connect request is sent here.
    interface->mConnected = true;
    ASSERT_EQ(KorvoHardware::GetInstance()->AddInterface(interface, {}), interface);

    // Has to exist before the dispatch, because the line is written on the worker as soon as the
    // request runs.
    LogCapture log;
    EXPECT_EQ(
        Dispatch(
            R"({"requestId":"i1","object":"SensorHandler","method":"getConnectedDeviceInfo","params":{}})"),
        ThreadDispatcher::kPosted);
    // The reply also marks the point after which the log can be checked; reading it earlier would
    // race with the worker.
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mOutput.Parsed(0)["result"][0]["DisplayName"], "GD-123456");
    EXPECT_TRUE(log.Contains(
        QStringLiteral("SupportsLogging: false, firmware: 1.2.3, battery: 17, IsBatteryLow: true")))
        << log.Lines().join('\n').toStdString();
    KorvoHardware::DestroyInstance();
}

} // namespace SensorHandlerDevicesTests
