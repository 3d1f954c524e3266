// The engine as the program starts it, with a wireless sensor in reach of the system's radio through
// the relay: found by the page's discovery, connected by its request, its sensor in the repository and
// its calibrated samples recorded into a run.
#include "PollingEngineFixture.h"

#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "drivers/ble/relay/BLESocketScanner.h"
#include "handlers/sensors/SensorHandler.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/sensors/KorvoSensor.h"
#include "support/DataSetPairs.h"
#include "support/WirelessInterfaceDatasheets.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/RelayedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensor.h"

#include <cfloat>

namespace {

class WirelessEngineTest : public PollingEngineTest
{
protected:
    void SetUp() override
    {
        // Without a synchronised clock the device starts sampling at once.
        mDevice.SetCommandError(48, 1);
        BLESocketScanner::SetSettings(
            mRelayed.ScannerSettings(QStringLiteral(LUMORA_IDLE_CHILD), QDir(mRelayFolder.path())));
        StartPollingEngine(std::make_shared<FakeUsbBus>(),
                           [] { EXPECT_TRUE(WirelessInterfaceDatasheets::Add()); });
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

    // The page's request to the sensor handler; its reply.
    JsonValue Request(const char* method, const std::string& params = "{}")
    {
        const std::size_t before = mOutput.texts.size();
        Dispatch(std::string(R"({"requestId":"w","object":"SensorHandler","method":")") + method +
                 R"(","params":)" + params + "}");
        EXPECT_TRUE(WaitForReplies(before + 1)) << method;
        return mOutput.texts.size() > before ? mOutput.Parsed(before) : JsonValue();
    }

    static inline const QString kName = QStringLiteral("Temp 111-222");
    QTemporaryDir mRelayFolder;
    // A one-channel thermometer; ">Q" advertises the wireless interface type 1040.
    SimulatedWirelessSensor mDevice{kName, 1040};
    RelayedWirelessSensor mRelayed{mDevice, kName + QStringLiteral(">Q"), 1};
};

TEST_F(WirelessEngineTest, ARelayedSensorConnectsAndRecordsItsCalibratedSamplesIntoARun)
{
    mDevice.SetSensorIds({4101});
    EXPECT_EQ(Request("startWirelessDiscovery")["result"], JsonValue(true));
    ASSERT_TRUE(WaitOnWorker([] {
        QVector<Halyx::AvailableDevice> devices;
        KorvoHardware::GetInstance()->EnumerateAvailableDevices(nullptr, devices);
        return std::any_of(devices.begin(), devices.end(),
                           [](const Halyx::AvailableDevice& d) { return d.name == kName; });
    }));
    // The page connects the listed device by the number the list gives it.
    const JsonValue list = Request("getDeviceList")["result"];
    ASSERT_EQ(list.size(), 1u) << mOutput.texts.back();
    ASSERT_EQ(list[0]["DisplayName"], JsonValue(kName.toStdString()));
    std::string params = R"({"deviceId":)";
    ASSERT_TRUE(WriteJson(list[0]["DeviceId"], params));
    const JsonValue connected = Request("connect", params + "}");
    ASSERT_EQ(connected["result"]["IsConnected"], JsonValue(true)) << mOutput.texts.back();
    Request("stopWirelessDiscovery");

    // The device reports its channel's sensor, as it does once linked; the root places it.
    ASSERT_TRUE(WaitOnWorker([] {
        for (Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
            auto* wireless = dynamic_cast<BLEInterface*>(interface);
            if (wireless != nullptr && wireless->GetConnectionName() == kName) {
                return wireless->IsLinkConfirmed();
            }
        }
        return false;
    }));
    mDevice.SendEvent(1, QByteArray::fromHex("820510"));
    ASSERT_TRUE(mDevice.WaitIdle());
    QUuid temperature;
    ASSERT_TRUE(WaitOnWorker([&] {
        Halyx::ISensor* sensor = KorvoHardware::GetInstance()->FindSensorById(4101);
        Halyx::IMeasurement* measurement = sensor != nullptr ? sensor->GetMeasurementByID(2) : nullptr;
        if (measurement == nullptr) {
            return false;
        }
        temperature = measurement->GetEUID();
        ZData::ISensorMeasurement* source = ZData::GetRepository()->GetSensorMeasurement(temperature);
        return source != nullptr && source->GetHardwareMeasurement() == measurement;
    }));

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

} // namespace
