// The engine as the program starts it, with a wireless device in reach of the system's radio through
// the relay: found by the page's discovery and connected by its request. A sensor's calibrated samples
// are recorded into a run, its calibration record goes both ways through the calibration requests, and a
// saved cart is matched again after the experiment is reopened.
#include "PollingEngineFixture.h"
#include "experimentfile/WorkbookTestBase.h"

#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "core/page/IJavascriptSink.h"
#include "drivers/ble/relay/BLESocketScanner.h"
#include "experimentfile/QRVHandler.h"
#include "files/FileAdapter.h"
#include "handlers/sensors/SensorHandler.h"
#include "handlers/session/WorkbookHandler.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/ble/BLEInterfaceMatcher.h"
#include "hardware/sensors/KorvoSensor.h"
#include "platform/folders/ZStandardKnownFolders.h"
#include "support/DataSetPairs.h"
#include "support/LogCapture.h"
#include "support/WirelessInterfaceDatasheets.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/RelayedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"
#include "viewmodels/ViewModelHandler.h"

#include <QRegularExpression>

#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace {

class WirelessEngineTest : public PollingEngineTest
{
protected:
    // A one-channel thermometer; ">Q" advertises the wireless interface type 1040.
    WirelessEngineTest() : WirelessEngineTest(QStringLiteral("Temp 111-222"), 1040, QStringLiteral(">Q"), 1)
    {
    }
    WirelessEngineTest(const QString& name, int32_t kind, const QString& code, int channels,
                       bool adapter = true)
        : mName(name), mDevice(name, kind), mRelayed(mDevice, name + code, channels, adapter)
    {
    }

    void SetUp() override
    {
        // Without a synchronised clock the device starts sampling at once.
        mDevice.SetCommandError(48, 1);
        BLESocketScanner::SetSettings(
            mRelayed.ScannerSettings(QStringLiteral(LUMORA_IDLE_CHILD), QDir(mRelayFolder.path())));
        StartPollingEngine(std::make_shared<FakeUsbBus>(), [this] { AddDatasheets(); });
        mDispatcher->SetRequestFunction(QStringLiteral("SensorHandler"), &SensorHandler::HandleRequest);
    }
    void TearDown() override
    {
        if (mEngineStarted) {
            OnWorker([] { WirelessInterfaceDatasheets::Remove(); });
        }
        PollingEngineTest::TearDown();
        BLESocketScanner::SetSettings({});
    }
    // On the worker, before the engine's polls start.
    virtual void AddDatasheets() { EXPECT_TRUE(WirelessInterfaceDatasheets::Add()); }

    // The page's request to an object; its reply.
    JsonValue Request(const char* method, const JsonValue& params = JsonValue::object(),
                      const char* object = "SensorHandler", const char* session = nullptr)
    {
        JsonValue envelope = {{"requestId", "w"}, {"object", object}, {"method", method}, {"params", params}};
        if (session != nullptr) {
            envelope["sessionId"] = session;
        }
        const std::size_t before = mOutput.texts.size();
        Dispatch(envelope.dump());
        EXPECT_TRUE(WaitForReplies(before + 1)) << method;
        return mOutput.texts.size() > before ? mOutput.Parsed(before) : JsonValue();
    }

    // The page's discovery lists the device; the page connects it by the number the list gives it.
    void ConnectThroughThePage()
    {
        EXPECT_EQ(Request("startWirelessDiscovery")["result"], JsonValue(true));
        ASSERT_TRUE(WaitOnWorker([this] {
            QVector<Halyx::AvailableDevice> devices;
            KorvoHardware::GetInstance()->EnumerateAvailableDevices(nullptr, devices);
            return std::any_of(devices.begin(), devices.end(),
                               [this](const Halyx::AvailableDevice& d) { return d.name == mName; });
        }));
        const JsonValue list = Request("getDeviceList")["result"];
        ASSERT_EQ(list.size(), 1u) << mOutput.texts.back();
        ASSERT_EQ(list[0]["DisplayName"], JsonValue(mName.toStdString()));
        const JsonValue connected = Request("connect", {{"deviceId", list[0]["DeviceId"]}});
        ASSERT_EQ(connected["result"]["IsConnected"], JsonValue(true)) << mOutput.texts.back();
        Request("stopWirelessDiscovery");
        ASSERT_TRUE(WaitOnWorker([this] {
            const BLEInterface* wireless = Connected();
            return wireless != nullptr && wireless->IsLinkConfirmed();
        }));
    }
    // On the worker: the wireless interface the device is connected to; null when none.
    BLEInterface* Connected() const
    {
        for (Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
            auto* wireless = dynamic_cast<BLEInterface*>(interface);
            if (wireless != nullptr && wireless->GetConnectionName() == mName) {
                return wireless;
            }
        }
        return nullptr;
    }
    // Waits until the measurement of the sensor has entered the repository; its EUID.
    static QUuid WaitForMeasurement(int32_t sensorId, int32_t measurementId)
    {
        QUuid euid;
        EXPECT_TRUE(WaitOnWorker([&] {
            Halyx::ISensor* sensor = KorvoHardware::GetInstance()->FindSensorById(sensorId);
            Halyx::IMeasurement* measurement =
                sensor != nullptr ? sensor->GetMeasurementByID(measurementId) : nullptr;
            if (measurement == nullptr) {
                return false;
            }
            euid = measurement->GetEUID();
            ZData::ISensorMeasurement* source = ZData::GetRepository()->GetSensorMeasurement(euid);
            return source != nullptr && source->GetHardwareMeasurement() == measurement;
        })) << sensorId;
        return euid;
    }

    QTemporaryDir mRelayFolder;
    const QString mName;
    SimulatedWirelessSensor mDevice;
    RelayedWirelessSensor mRelayed;
};

TEST_F(WirelessEngineTest, ARelayedSensorConnectsAndRecordsItsCalibratedSamplesIntoARun)
{
    mDevice.SetSensorIds({4101});
    EXPECT_EQ(Request("isBLEOnAndAuthorized")["result"], JsonValue(true));
    ASSERT_NO_FATAL_FAILURE(ConnectThroughThePage());
    // The device reports its channel's sensor, as it does once linked; the root places it.
    mDevice.SendEvent(1, QByteArray::fromHex("820510"));
    ASSERT_TRUE(mDevice.WaitIdle());
    const QUuid temperature = WaitForMeasurement(4101, 2);
    ASSERT_FALSE(temperature.isNull());

    QUuid run;
    ASSERT_TRUE(OnWorker([&] {
        auto* sensor = dynamic_cast<KorvoSensor*>(KorvoHardware::GetInstance()->FindSensorById(4101));
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->SetSamplePeriod(0.1), 0);
        ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                        DBL_MAX);
        run = ZDataParameterManager::GetInstance()->GetRunId(1);
        EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0);
    }));
    ASSERT_TRUE(WaitFor([&] { return !mDevice.Commands(6).isEmpty(); }));
    // 8192 counts are 2.5 V, which the probe's calibration (0.5 V -40 C, 4.5 V 135 C) makes 47.5 C.
    const QByteArray sample = QByteArray::fromHex("0020");
    for (int packet = 0; packet < 4; ++packet) {
        mDevice.SendSamplePacket(0, sample + sample + sample);
    }
    ASSERT_TRUE(mDevice.WaitIdle());
    Pairs recorded;
    EXPECT_TRUE(WaitOnWorker([&] {
        ZDataMeasurement* source = ZDataRepository::ToDataMeasurementObject(
            ZData::GetRepository()->GetSensorMeasurement(temperature));
        const ZDataSet* set = source != nullptr ? source->GetDataSet(run) : nullptr;
        recorded = set != nullptr ? PairsOf(*set) : Pairs();
        return recorded.size() >= 12;
    })) << recorded.size();
    ASSERT_TRUE(OnWorker([] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    }));
    ASSERT_EQ(recorded.size(), 12u);
    for (size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_NEAR(recorded[i].first, 0.1 * double(i), 1e-9) << i;
        EXPECT_NEAR(recorded[i].second, 47.5, 1e-6) << i;
    }
}

// A device whose probe is of the model 2080 (wireless type 1049 of the test datasheets).
class WirelessSettingsProbeTest : public WirelessEngineTest
{
protected:
    WirelessSettingsProbeTest()
        : WirelessEngineTest(QStringLiteral("Probe 333-444"), 1049, QStringLiteral(">Z"), 1)
    {
    }
};

// The probe is sent its settings, custom command 1 with 30 and 1, when it connects.
TEST_F(WirelessSettingsProbeTest, AConnectingProbeOfTheSettingsModelIsSentItsSettings)
{
    mDevice.SetSensorIds({WirelessInterfaceDatasheets::kSettingsProbe});
    ASSERT_NO_FATAL_FAILURE(ConnectThroughThePage());
    ASSERT_TRUE(WaitOnWorker([] {
        return KorvoHardware::GetInstance()->FindSensorById(WirelessInterfaceDatasheets::kSettingsProbe) !=
               nullptr;
    }));
    EXPECT_TRUE(WaitFor([&] { return mDevice.Commands(55).contains(QByteArray::fromHex("011e01")); }))
        << mDevice.Commands(55).size() << " " << mDevice.Commands(55).value(0).toHex().toStdString();
}

// The device's memory as bytes, from hexadecimal text.
std::vector<uint8_t> Hex(const char* text)
{
    const QByteArray bytes = QByteArray::fromHex(text);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A calibration the device keeps is read when it connects; the page's calibration is written into the
// device's record of the channel, and restoring the factory calibration deletes it.
TEST_F(WirelessEngineTest, TheSensorsCalibrationRecordIsReadWrittenAndDeletedThroughThePagesRequests)
{
    ASSERT_TRUE(OnWorker([] { WirelessInterfaceDatasheets::KeepCalibrationsOnSensor(1040); }));
    mDevice.SetSensorIds({4101});
    // Temperature (measurement 2) from an earlier session: 1 V is 10 C, 2 V is 20 C (float32, little-endian).
    mDevice.Extras().SetRecord(12, Hex("0102"
                                       "0000803f"
                                       "00002041"
                                       "00000040"
                                       "0000a041"));
    ASSERT_NO_FATAL_FAILURE(ConnectThroughThePage());
    mDevice.SendEvent(1, QByteArray::fromHex("820510"));
    ASSERT_TRUE(mDevice.WaitIdle());
    const QUuid temperature = WaitForMeasurement(4101, 2);
    QString sensor;
    ASSERT_TRUE(
        OnWorker([&] { sensor = KorvoHardware::GetInstance()->FindSensorById(4101)->GetEUID().toString(); }));
    const JsonValue which = {{"sensorEUID", sensor.toStdString()}, {"measId", 2}};
    const auto points = [](double x1, double y1, double x2, double y2) {
        return JsonValue{{"offsetPoint", {{"x", x1}, {"y", y1}}}, {"scalePoint", {{"x", x2}, {"y", y2}}}};
    };
    const auto settings = [&] {
        const JsonValue reply = Request("getCalibrationSettingsForSensorMeasurement", which)["result"];
        return JsonValue{{"offsetPoint", reply["offsetPoint"]}, {"scalePoint", reply["scalePoint"]}};
    };
    EXPECT_EQ(settings(), points(1, 10, 2, 20)) << mOutput.texts.back();

    JsonValue calibration = which;
    calibration.update(points(0.5, 0, 4.5, 100));
    EXPECT_EQ(Request("calibrateSensorMeasurement", calibration)["result"], JsonValue(true));
    EXPECT_EQ(mDevice.Extras().Record(12), Hex("0102"
                                               "0000003f"
                                               "00000000"
                                               "00009040"
                                               "0000c842"));

    const JsonValue restored = Request(
        "restoreFactoryCalibrationForSensor",
        {{"sensorEUID", sensor.toStdString()}, {"measurementEUID", temperature.toString().toStdString()}});
    EXPECT_EQ(restored["result"], JsonValue(true)) << mOutput.texts.back();
    EXPECT_FALSE(mDevice.Extras().HasRecord(12));
    EXPECT_EQ(settings(), points(0.5, -40, 4.5, 135));
}

// A log of the thermometer as the device keeps it: its start, a period of 0.1 s on channel 0, blocks of
// 100 two-byte samples each, and its end.
std::vector<uint8_t> LoggedRunOf(int sampleBlocks)
{
    std::vector<uint8_t> image = Hex("0208"
                                     "0068e5cf8b010000" // 1700000000000 ms
                                     "0405"
                                     "00a0860100"); // 100000 us
    for (int block = 0; block < sampleBlocks; ++block) {
        image.push_back(64);
        image.push_back(200);
        for (int i = 0; i < 100; ++i) {
            image.push_back(0x00);
            image.push_back(0x20);
        }
    }
    image.push_back(3);
    image.push_back(1);
    image.push_back(0);
    return image;
}

// The thermometer connected through the page, with the experiment-control view model that harvests.
class WirelessHarvestTest : public WirelessEngineTest
{
protected:
    void ConnectForHarvests()
    {
        mDevice.SetSensorIds({4101});
        ASSERT_NO_FATAL_FAILURE(ConnectThroughThePage());
        mDevice.SendEvent(1, QByteArray::fromHex("820510"));
        ASSERT_TRUE(mDevice.WaitIdle());
        mTemperature = WaitForMeasurement(4101, 2);
        ASSERT_FALSE(mTemperature.isNull());
        mDispatcher->SetRequestFunction(QStringLiteral("ViewModelHandler"), &ViewModelHandler::HandleRequest);
        mViewModel = Request("CreateViewModel", {{"Type", 7}}, "ViewModelHandler")["result"]["ViewModelID"];
        ASSERT_TRUE(mViewModel.is_string()) << mOutput.texts.back();
        ASSERT_TRUE(OnWorker([&] { mInterfaceEuid = Connected()->GetEUID().toString().toStdString(); }));
    }
    // The page's harvest of the device's log into a new run, deleting the log afterwards.
    JsonValue HarvestParams() const
    {
        return {{"ViewModelID", mViewModel},
                {"Function", 20},
                {"InterfaceEUID", mInterfaceEuid},
                {"RunNumber", 0},
                {"DeleteLoggedData", true}};
    }
    // The temperature samples in the run a harvest's reply names.
    uint32_t SamplesInRun(const JsonValue& reply)
    {
        uint32_t count = 0;
        EXPECT_TRUE(OnWorker([&] {
            const QUuid run =
                ZDataParameterManager::GetInstance()->GetRunId(reply["RunNumber"].get<uint32_t>());
            ZDataMeasurement* source = ZDataRepository::ToDataMeasurementObject(
                ZData::GetRepository()->GetSensorMeasurement(mTemperature));
            const ZDataSet* set = source != nullptr ? source->GetDataSet(run) : nullptr;
            count = set != nullptr ? set->GetCount() : 0;
        }));
        return count;
    }

    QUuid mTemperature;
    JsonValue mViewModel;
    std::string mInterfaceEuid;
};

// The page harvests the logged run and asks for the log to be deleted: the device loses it only when the
// harvest read all of it into the run; a harvest that read less leaves the log and its marker on the device.
TEST_F(WirelessHarvestTest, AHarvestDeletesTheDevicesLogOnlyWhenTheRunHoldsAllOfIt)
{
    ASSERT_NO_FATAL_FAILURE(ConnectForHarvests());
    const std::vector<uint8_t> image = LoggedRunOf(5);
    struct Case
    {
        const char* what;
        int capacityKb;
        bool statusUnreadable;
        bool erased;
        uint32_t samplesInRun;
    } const cases[] = {
        {"the whole log read", 128, false, true, 500},
        {"the log memory it reports ends before the log", 1, false, false, 400},
        {"its log status unreadable", 128, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDevice.Extras().SetLoggedRun(image, c.capacityKb);
        mDevice.Extras().SetRecord(31, {1});
        if (c.statusUnreadable) {
            mDevice.Extras().SetError(34, 1);
        }
        const JsonValue reply = Request("ViewModelRequest", HarvestParams(), "ViewModelHandler")["result"];
        ASSERT_EQ(reply["ReturnValue"], JsonValue(true)) << mOutput.texts.back();
        ASSERT_TRUE(reply["RunNumber"].is_number()) << reply.dump();
        EXPECT_EQ(SamplesInRun(reply), c.samplesInRun);
        EXPECT_EQ(mDevice.Extras().LoggedLength(), c.erased ? 0 : static_cast<int>(image.size()));
        EXPECT_EQ(mDevice.Extras().HasRecord(31), !c.erased);
        mDevice.Extras().SetError(34, 0);
    }
}

// The page: keeps the progress reports of harvests; when armed, the first report of a download that has
// read part of the log holds the harvest there until the test lets it go on, as a slow device would.
class HarvestWatchingPage : public IJavascriptSink
{
public:
    HarvestWatchingPage() { SetJavascriptSink(this); }
    ~HarvestWatchingPage() override
    {
        Release();
        ClearJavascriptSink(this);
    }
    void EvaluateJavascript(const QString& script) override
    {
        static const QRegularExpression partRead(QStringLiteral("percent:([0-9]+), done:0"));
        std::unique_lock<std::mutex> lock(mMutex);
        if (!script.contains(QStringLiteral("'HarvestDataProgressUpdate'"))) {
            return;
        }
        mReports << script;
        const QRegularExpressionMatch match = partRead.match(script);
        const int percent = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (mArmed && percent > 0 && percent < 50) {
            mArmed = false;
            mHeld = true;
            mChanged.notify_all();
            mChanged.wait_for(lock, std::chrono::seconds(20), [this] { return mReleased; });
        }
    }
    void Arm()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mArmed = true;
        mHeld = false;
        mReleased = false;
    }
    bool Held()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeld;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }
    QStringList TakeReports()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::exchange(mReports, {});
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mArmed = false;
    bool mHeld = false;
    bool mReleased = false;
    QStringList mReports;
};

// The page cancels a harvest while the device's log is being read: the run keeps what was read, the
// device keeps its whole log and its new-data marker, and the link stays; the next harvest is not
// cancelled by it and reads, and then deletes, the whole log.
TEST_F(WirelessHarvestTest, ACancelledHarvestKeepsWhatItReadAndErasesNothing)
{
    ASSERT_NO_FATAL_FAILURE(ConnectForHarvests());
    mDispatcher->SetRequestFunction(QStringLiteral("QRVHandler"), &QRVHandler::HandleRequest);
    const JsonValue harvest = {{"requestId", "harvest"},
                               {"object", "ViewModelHandler"},
                               {"method", "ViewModelRequest"},
                               {"params", HarvestParams()}};
    // Its reply, once it came.
    const auto harvestReply = [this](std::size_t from) {
        JsonValue reply;
        EXPECT_TRUE(WaitFor(
            [&] {
                for (std::size_t i = from; i < mOutput.texts.size(); ++i) {
                    if (mOutput.Parsed(i)["responseId"] == JsonValue("harvest")) {
                        reply = mOutput.Parsed(i)["result"];
                        return true;
                    }
                }
                return false;
            },
            60000));
        return reply;
    };
    const std::vector<uint8_t> image = LoggedRunOf(30);
    mDevice.Extras().SetLoggedRun(image);
    mDevice.Extras().SetRecord(31, {1});
    HarvestWatchingPage page;

    page.Arm();
    std::size_t before = mOutput.texts.size();
    ASSERT_EQ(Dispatch(harvest.dump()), ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitFor([&] { return page.Held(); }, 60000));
    EXPECT_EQ(Request("cancelLoggedDataImport", JsonValue::object(), "QRVHandler")["result"], JsonValue());
    page.Release();
    const JsonValue cancelled = harvestReply(before);
    ASSERT_EQ(cancelled["ReturnValue"], JsonValue(true)) << cancelled.dump();
    ASSERT_TRUE(cancelled["RunNumber"].is_number()) << cancelled.dump();
    const uint32_t partial = SamplesInRun(cancelled);
    // Whole blocks of the log, as far as it was read.
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, 3000u);
    EXPECT_EQ(partial % 100, 0u);
    EXPECT_EQ(mDevice.Extras().LoggedLength(), static_cast<int>(image.size()));
    EXPECT_TRUE(mDevice.Extras().HasRecord(31));
    const QStringList reports = page.TakeReports();
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last().contains(QStringLiteral("done:1, cancelled:1, error:0")))
        << reports.last().toStdString();

    before = mOutput.texts.size();
    ASSERT_EQ(Dispatch(harvest.dump()), ThreadDispatcher::kPosted);
    const JsonValue whole = harvestReply(before);
    ASSERT_TRUE(whole["RunNumber"].is_number()) << whole.dump();
    EXPECT_NE(whole["RunNumber"], cancelled["RunNumber"]);
    EXPECT_EQ(SamplesInRun(whole), 3000u);
    EXPECT_EQ(mDevice.Extras().LoggedLength(), 0);
    EXPECT_FALSE(mDevice.Extras().HasRecord(31));
    for (const QString& report : page.TakeReports()) {
        EXPECT_TRUE(report.contains(QStringLiteral("cancelled:0"))) << report.toStdString();
    }
}

// A cart (">5": interface type 1029) with its force and position sensors built in.
class WirelessCartEngineTest : public WirelessEngineTest
{
protected:
    WirelessCartEngineTest()
        : WirelessEngineTest(QStringLiteral("Cart 200-001"), 1029, QStringLiteral(">5"), 2)
    {
    }
    void AddDatasheets() override
    {
        WirelessEngineTest::AddDatasheets();
        EXPECT_TRUE(WirelessInterfaceDatasheets::AddMatcherUnits());
    }
    void TearDown() override
    {
        WirelessEngineTest::TearDown();
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }
    JsonValue Workbook(const char* method, const JsonValue& params = JsonValue::object())
    {
        return Request(method, params, "WorkbookHandler", "wirelesscart")["result"];
    }

    QTemporaryDir mHome;
};

// The saved cart had an accessory, so when the experiment is opened again and the cart's device connects
// by itself, a placeholder finds out which saved cart it is; the saved cart takes the device.
TEST_F(WirelessCartEngineTest, AReopenedCartIsMatchedThroughAPlaceholderWhenItsDeviceConnects)
{
    mDevice.SetSensorIds({4103, 4104});
    mDevice.Extras().SetResult(42, {0xA5, 3, 0, 0});
    ASSERT_NO_FATAL_FAILURE(ConnectThroughThePage());
    QUuid saved;
    ASSERT_TRUE(WaitOnWorker([&] {
        const BLEInterface* cart = Connected();
        saved = cart != nullptr ? cart->GetEUID() : QUuid();
        return cart != nullptr && cart->GetAccessoryType() == 3;
    }));

    UseKnownFoldersBelow(mHome.path());
    mDispatcher->SetRequestFunction(QStringLiteral("WorkbookHandler"), &WorkbookHandler::HandleRequest);
    LogCapture log;
    ASSERT_EQ(Workbook("clearWorkingFolder"), JsonValue(true));
    ASSERT_EQ(Workbook("updateExperimentXml"), JsonValue(true));
    ASSERT_EQ(Workbook("reloadExperimentXml", {{"persistDataFiles", false}}), JsonValue(true));

    ASSERT_TRUE(WaitOnWorker([&] {
        const BLEInterface* cart = Connected();
        return cart != nullptr && cart->GetEUID() == saved && cart->IsLinkConfirmed();
    })) << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.Count(QStringLiteral("BLEInterfaceMatcher: Connection succeeded")), 1);
    ASSERT_TRUE(OnWorker([] {
        const QVector<Halyx::IInterface*> carts =
            KorvoHardware::GetInstance()->GetInterfacesOfType(1029, false);
        ASSERT_EQ(carts.size(), 1);
        EXPECT_EQ(dynamic_cast<BLEInterfaceMatcher*>(carts.first()), nullptr);
    }));
}

// The same computer without a Bluetooth adapter: the relay refuses to scan, and the page is told that
// Bluetooth LE is not available, before its discovery as after it.
class WirelessEngineWithoutAdapterTest : public WirelessEngineTest
{
protected:
    WirelessEngineWithoutAdapterTest()
        : WirelessEngineTest(QStringLiteral("Temp 111-222"), 1040, QStringLiteral(">Q"), 1, false)
    {
    }
};

TEST_F(WirelessEngineWithoutAdapterTest, ThePageIsToldBluetoothLEIsNotAvailable)
{
    LogCapture log;
    EXPECT_EQ(Request("isBLEOnAndAuthorized")["result"], JsonValue(false));
    EXPECT_EQ(Request("startWirelessDiscovery")["result"], JsonValue(true));
    EXPECT_EQ(Request("isBLEOnAndAuthorized")["result"], JsonValue(false));
    EXPECT_EQ(Request("getDeviceList")["result"], JsonValue::array());
    Request("stopWirelessDiscovery");
    EXPECT_EQ(log.Count(QStringLiteral("Bluetooth LE through the BLE server is not available")), 1);
}

} // namespace
