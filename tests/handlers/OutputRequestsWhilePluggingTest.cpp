// The page keeps asking the signal generator, the fan and the carts while a sensor-bus link comes and
// goes: their requests walk the root's interfaces and reach the outputs on them, which the engine's
// polls add and delete. Run under ThreadSanitizer, a request beside a poll is a reported race.
#include "SensorBusEngineRequests.h"

#include "hardware/api/IInterface.h"
#include "support/devices/SimulatedKX900.h"

#include <functional>
#include <vector>

namespace OutputRequestsWhilePluggingTest {

const QString kLinkPort = QStringLiteral("1-4");
constexpr int32_t kLinkType = 3;
const QString kUniversalPort = QStringLiteral("1-5");
constexpr int32_t kKX700Type = 22;

class OutputRequestsWhilePluggingTest : public SensorBusRequestsTest
{
protected:
    // The page's output requests, each sent once, all at once; false when one got no single reply.
    bool PollOutputs()
    {
        const JsonValue requests[] = {
            {{"object", "SignalGeneratorHandler"}, {"method", "getSGSupported"}},
            {{"object", "SignalGeneratorHandler"}, {"method", "getSGCaps"}},
            {{"object", "SignalGeneratorHandler"},
             {"method", "setSGFrequency"},
             {"params", {{"frequency", 100 + mIndex}, {"messageIndex", mIndex}}}},
            {{"object", "SignalGeneratorHandler"},
             {"method", "setSGState"},
             {"params", {{"signalEnabled", mIndex % 2 == 0}, {"autoEnabled", false}}}},
            {{"object", "VentiqHandler"}, {"method", "enumOutputDevices"}, {"params", {{"deviceType", 7}}}},
            {{"object", "VentiqHandler"}, {"method", "getVNSupported"}},
            {{"object", "RovanAccessoryHandler"}, {"method", "getBallisticCartInfo"}},
            {{"object", "RovanAccessoryHandler"}, {"method", "getVectorDisplayStrings"}},
        };
        const std::size_t before = mOutput.texts.size();
        for (const JsonValue& request : requests) {
            JsonValue envelope = request;
            envelope["requestId"] = std::to_string(++mIndex);
            if (!envelope.contains("params")) {
                envelope["params"] = JsonValue::object();
            }
            if (Dispatch(envelope.dump()) != ThreadDispatcher::kPosted) {
                return false;
            }
        }
        return WaitForReplies(before + std::size(requests)) &&
               WaitFor([&] { return mDispatcher->InFlightCount() == 0; }) &&
               mOutput.texts.size() == before + std::size(requests);
    }
    // Keeps the page's requests coming until the engine's polls made the check hold.
    bool PollOutputsUntil(const std::function<bool()>& check)
    {
        return WaitFor(
            [&] {
                EXPECT_TRUE(PollOutputs());
                bool holds = false;
                RunOn(DataEngineController::GetWorker(), [&] { holds = check(); });
                return holds;
            },
            20000);
    }
    static int InterfacesOfType(int32_t type, bool connectedOnly = false)
    {
        int count = 0;
        for (const Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
            count += interface->GetType() == type && (!connectedOnly || interface->IsConnected()) ? 1 : 0;
        }
        return count;
    }
    int mIndex = 0;
};

TEST_F(OutputRequestsWhilePluggingTest, RequestsAnswerWhileALinkIsPluggedAndPulled)
{
    mDevice->PlugSensor(0, 4103);
    for (int round = 0; round < 3; ++round) {
        mBus->Plug(kLinkPort, mDevice);
        ASSERT_TRUE(PollOutputsUntil([] { return InterfacesOfType(kLinkType) == 1; })) << round;
        mBus->Unplug(kLinkPort);
        ASSERT_TRUE(PollOutputsUntil([] { return InterfacesOfType(kLinkType) == 0; })) << round;
        EXPECT_EQ(Ask("SignalGeneratorHandler", "getSGSupported"), JsonValue(false)) << round;
        EXPECT_EQ(Ask("VentiqHandler", "getVNSupported"), JsonValue(false)) << round;
    }
}

// The KX700's output is the engine's signal generator while the interface is plugged in; the page's
// settings reach its output channel.
TEST_F(OutputRequestsWhilePluggingTest, TheKX700sOutputServesAsTheSignalGeneratorWhilePlugged)
{
    auto kx700 = std::make_shared<SimulatedKX900>(SimulatedKX900::kKX700ProductId);
    for (int round = 0; round < 2; ++round) {
        mBus->Plug(kUniversalPort, kx700);
        ASSERT_TRUE(PollOutputsUntil([] { return InterfacesOfType(kKX700Type, true) == 1; })) << round;
        EXPECT_EQ(Ask("SignalGeneratorHandler", "getSGSupported"), JsonValue(true)) << round;
        const int frequency = 250 + round;
        // The handler's message index is the process's: these two are applied from any earlier value.
        for (double index : {4294967294.0, 1.0}) {
            EXPECT_EQ(Ask("SignalGeneratorHandler", "setSGFrequency",
                          {{"frequency", frequency}, {"messageIndex", index}}),
                      JsonValue(true));
        }
        EXPECT_EQ(
            Ask("SignalGeneratorHandler", "setSGState", {{"signalEnabled", true}, {"autoEnabled", false}}),
            JsonValue(true));
        EXPECT_TRUE(WaitFor([&] {
            return kx700->Register(110, 8) == 1u && kx700->Register(101, 8) == uint32_t(frequency * 1000);
        })) << round
            << ": " << kx700->Register(110, 8) << " " << kx700->Register(101, 8);
        mBus->Unplug(kUniversalPort);
        ASSERT_TRUE(PollOutputsUntil([] { return InterfacesOfType(kKX700Type, true) == 0; })) << round;
        EXPECT_EQ(Ask("SignalGeneratorHandler", "getSGSupported"), JsonValue(false)) << round;
    }
}

} // namespace OutputRequestsWhilePluggingTest
