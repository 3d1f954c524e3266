// The page's remote-logging requests through the dispatcher, on the engine worker, down to a wireless
// sensor's bytes: the real root, wireless interface and driver over a simulated sensor.
#include "handlers/sensors/SensorHandler.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "shell/DispatchFixture.h"
#include "support/BoundBLEInterface.h"
#include "support/WirelessLoggerDatasheets.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

_ThreadWithMessageQueueQT* sBLELoggingEngine = nullptr;
_ThreadWithMessageQueueQT* BLELoggingEngine()
{
    return sBLELoggingEngine;
}

class BLELoggingRequestsTest : public ::testing::Test, protected DispatchHarness
{
protected:
    static void SetUpTestSuite()
    {
        LoadShippedDatasheets();
        ASSERT_TRUE(WirelessLoggerDatasheets::Add());
    }
    static void TearDownTestSuite() { WirelessLoggerDatasheets::Remove(); }

    void SetUp() override
    {
        HardwareBackends backends;
        backends.usbHost = std::make_shared<FakeUsbBus>();
        KorvoHardware::SetServices(BuildHardwareServices(std::move(backends)));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();

        mDevice.SetConnectionInfo(QByteArray());
        ASSERT_TRUE(mDevice.Connect(1000));
        mInterface = new BoundBLEInterface(WirelessLoggerDatasheets::kType, 0);
        ASSERT_EQ(mRoot->AddInterface(mInterface, {}), mInterface);
        mInterface->IdentifySensor(0, WirelessLoggerDatasheets::kTemperature, false, false);
        mInterface->IdentifySensor(1, WirelessLoggerDatasheets::kPressure, false, false);
        mInterface->Bind(mDevice);
        mInterface->SetLogMemorySize(131072);

        mEngine.Start();
        sBLELoggingEngine = &mEngine;
        StartDispatcher();
        ASSERT_TRUE(mDispatcher->SetRequestFunction("SensorHandler", &SensorHandler::HandleRequest));
        ThreadDispatcher::SetEngineWorkerSource(&BLELoggingEngine);
    }
    void TearDown() override
    {
        EndDispatcher();
        sBLELoggingEngine = nullptr;
        // The root deletes the interface, and with it the driver, before the device goes.
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    // Sends one SensorHandler request through the dispatcher and answers its parsed result.
    JsonValue Request(const std::string& method, JsonValue params)
    {
        params["interfaceEUID"] = mInterface->GetEUID().toString().toStdString();
        const std::size_t before = mOutput.texts.size();
        const JsonValue envelope = {{"requestId", "r" + std::to_string(before)},
                                    {"object", "SensorHandler"},
                                    {"method", method},
                                    {"params", params}};
        EXPECT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted);
        if (!WaitForReplies(before + 1)) {
            ADD_FAILURE() << method << ": no reply";
            return JsonValue();
        }
        return mOutput.Parsed(before)["result"];
    }

    SimulatedWirelessSensor mDevice;
    KorvoHardware* mRoot = nullptr;
    BoundBLEInterface* mInterface = nullptr; // owned by the root
    _ThreadWithMessageQueueQT mEngine;
};

TEST_F(BLELoggingRequestsTest, RemoteLoggingRequestsReachTheSensorsBytes)
{
    // Start: 2 Hz and 10 Hz become 500000 and 100000 µs, the new-data marker is set, logging runs.
    EXPECT_EQ(Request("startRemoteDataLogging", {{"deferLogging", true}, {"sampleRates", {2, 10}}}), true);
    const QVector<QByteArray> periods = mDevice.Commands(1);
    ASSERT_EQ(periods.size(), 2);
    EXPECT_EQ(periods[0], QByteArray::fromHex("20a1070002"
                                              "00"));
    EXPECT_EQ(periods[1], QByteArray::fromHex("a086010002"
                                              "00"));
    EXPECT_EQ(mDevice.Extras().Record(31), Bytes{1});
    EXPECT_TRUE(mDevice.Extras().Logging());
    ASSERT_EQ(mDevice.Extras().WritesOf(25).size(), 1u);
    EXPECT_EQ(mDevice.Extras().WritesOf(25)[0].bytes.back(), 1);

    // Duration: 131072 bytes at (2 + 2) / 0.5 + (3 + 2) / 0.1 bytes per second.
    EXPECT_EQ(Request("getLoggingDuration", {{"sampleRateArray", {2, 10}}}),
              JsonValue::parse(R"({"result":true,"timeStamp":2259,"lowBattery":false})"));

    // The run's start comes from the head of the log the device kept.
    const Bytes log{2, 8, 0x00, 0x68, 0xE5, 0xCF, 0x8B, 0x01, 0, 0, 5, 4, 100, 0, 0, 0, 64, 4, 1, 0, 2, 0};
    mDevice.Extras().SetLoggedRun(log);
    EXPECT_EQ(Request("getLoggedDataTimeStamp", JsonValue::object()),
              JsonValue::parse(R"({"result":true,"timeStamp":1700000000100})"));

    // Erasing stops logging, deletes the log and clears the marker.
    EXPECT_EQ(Request("eraseLoggedData", JsonValue::object()), true);
    EXPECT_FALSE(mDevice.Extras().Logging());
    EXPECT_FALSE(mDevice.Extras().HasRecord(31));
    EXPECT_EQ(mDevice.Extras().LoggedLength(), 0);
}

} // namespace
