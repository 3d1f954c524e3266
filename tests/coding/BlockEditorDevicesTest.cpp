// The hardware description of the two programmable wireless units, linked through the dongle on a
// started engine.
#include "coding/SenseAndControlFixture.h"

#include "coding/SenseAndControlViewModel.h"
#include "datasheets/ZHWResourceInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads of the live hardware run on the data engine's worker and are handed back to the test; type
// names are looked up directly.
class BlockEditorDevicesTest : public SenseAndControlTest
{
protected:
    // The job fills reply by reference, so it has to be finished when RunOn returns. A job that
    // could not run is recorded as a failure.
    JsonValue Describe()
    {
        JsonValue reply = JsonValue::object();
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(),
                          [&] { SenseAndControlViewModel::GetHardwareDescription(reply); }));
        return reply;
    }
    // Each sensor overwrites the name, so the last one's is returned. That is the probe's only
    // while it is the sole sensor.
    static std::string ProbeName()
    {
        std::string name;
        RunOn(DataEngineController::GetWorker(), [&] {
            for (Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
                name = sensor->GetName().toStdString();
            }
        });
        return name;
    }
    static std::string TypeName(int32_t type)
    {
        return ZHWResourceInfo::GetInstance()->GetInterfaceTypeName(type).toStdString();
    }
};

TEST_F(BlockEditorDevicesTest, EachUnitAloneOfItsKindIsNamedByItsTypeAndTheMotorUnitReportsItsProgram)
{
    // A fatal failure inside ConnectDevices returns from that call alone; the macro ends the test
    // too, before mActuon is used.
    ASSERT_NO_FATAL_FAILURE(ConnectDevices());
    struct Case
    {
        const char* what;
        std::vector<uint8_t> status; // the program status the motor unit answers; empty: it refuses
        JsonValue program;
    };
    const Case cases[] = {
        {"running", {1, 3, 1}, {{"codeUploaded", true}, {"codeExecuting", true}}},
        {"stored", {0, 0, 1}, {{"codeUploaded", true}, {"codeExecuting", false}}},
        {"unreadable", {}, JsonValue::object()},
    };
    // The units stay linked through all cases. Each round only swaps the answer to request 62, so
    // the description must follow the latest status.
    for (const Case& c : cases) {
        if (c.status.empty()) {
            mActuon->Extras().SetError(62, 1);
        } else {
            mActuon->Extras().SetResult(62, c.status);
        }
        const JsonValue described = Describe();
        EXPECT_EQ(described["brixels"], JsonValue::array({{{"interfaceUUID", mBrixelId},
                                                           {"interfaceName", TypeName(kBrixelType)}}}))
            << c.what;
        JsonValue actuon = {{"interfaceUUID", mActuonId},
                            {"interfaceName", TypeName(kActuonType)},
                            {"connected", true},
                            {"configFlags", 0}};
        // For the unreadable case this adds nothing, so both program keys must be absent and not
        // false.
        actuon.update(c.program);
        EXPECT_EQ(described["actuons"], JsonValue::array({actuon})) << c.what;
        EXPECT_EQ(described["codableInterfaces"], JsonValue::array()) << c.what;
        // The LED-matrix unit's built-in probe, alone of its kind, under its plain name.
        ASSERT_EQ(described["sensors"].size(), 1u) << described.dump();
        EXPECT_EQ(described["sensors"][0]["SensorID"], 4101);
        EXPECT_EQ(described["sensors"][0]["SensorName"], ProbeName()) << c.what;
    }
}

} // namespace
