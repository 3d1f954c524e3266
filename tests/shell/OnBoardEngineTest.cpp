// The engine as the program starts it on a computer whose own sensors are there or not: the root makes
// the on-board interface once polling starts, and the engine runs on whatever it finds.
#include "PollingEngineFixture.h"

#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"
#include "platform/sensors/LinuxIioSensors.h"
#include "support/LogCapture.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedIioDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

class OnBoardEngineTest : public PollingEngineTest
{
protected:
    void Start()
    {
        StartPollingEngine(
            std::make_shared<FakeUsbBus>(), [] {},
            [this](HardwareBackends& backends) {
                backends.onboardSensors = std::make_shared<LinuxIioSensors>(mTree.Root());
            });
    }
    // The ids of the on-board interface's sensors once it is there; false when it never comes.
    bool WaitForOnBoard(QVector<int32_t>& ids, int wanted)
    {
        return WaitOnWorker([&] {
            ids.clear();
            KorvoHardware* root = KorvoHardware::GetInstance();
            for (const Halyx::IInterface* interface :
                 root != nullptr ? root->GetInterfaces() : QVector<Halyx::IInterface*>()) {
                if (interface->GetType() != 23) {
                    continue;
                }
                for (const Halyx::ISensor* sensor : interface->GetSensors()) {
                    ids.append(sensor->GetSensorID());
                }
                return ids.size() == wanted;
            }
            return false;
        });
    }

    SimulatedIioDevices mTree;
};

// Nothing under the device folder: each sensor is "not available" once, the interface stays empty and
// the engine keeps answering.
TEST_F(OnBoardEngineTest, AComputerWithoutItsOwnSensorsRunsOn)
{
    LogCapture log;
    Start();
    QVector<int32_t> ids;
    ASSERT_TRUE(WaitForOnBoard(ids, 0));
    for (const char* line :
         {"On-board accelerometer not available", "On-board ambient-light sensor not available",
          "On-board temperature sensor not available"}) {
        EXPECT_EQ(log.Count(QLatin1String(line)), 1) << line;
    }
    ASSERT_EQ(
        Dispatch(R"({"requestId":"gps","object":"DataEngineHandler","method":"HasGPSData","params":{}})"),
        ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_EQ(mOutput.Parsed(1)["result"], JsonValue(false)) << mOutput.texts.back();
}

// An accelerometer and a light sensor under the folder appear as the interface's sensors.
TEST_F(OnBoardEngineTest, TheComputersSensorsAppear)
{
    mTree.AddAccelerometer(0, 0, 1000);
    mTree.AddLightSensor("250");
    Start();
    QVector<int32_t> ids;
    ASSERT_TRUE(WaitForOnBoard(ids, 2));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QVector<int32_t>{2012, 2013}));
}

} // namespace
